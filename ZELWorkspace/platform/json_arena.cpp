// The request arena: a monotonic arena for each thread that allocates from it, all released together.

#include "platform/json.h"

#include <boost/json/monotonic_resource.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zel::json {

struct Arena::Parts {
    Parts() : serial(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

    // Each thread remembers the arena it last allocated from and its own part of it; the serial number tells a
    // new arena from an old one that happened to live at the same address.
    struct Remembered {
        std::uint64_t serial = 0;
        boost::json::monotonic_resource* part = nullptr;
    };

    boost::json::monotonic_resource& ofThisThread()
    {
        thread_local Remembered remembered;
        if (remembered.serial == serial)
            return *remembered.part;
        std::lock_guard lock(mutex);
        const auto self = std::this_thread::get_id();
        boost::json::monotonic_resource* part = nullptr;
        for (auto& [thread, owned] : parts)
            if (thread == self)
                part = owned.get();
        if (!part)
            part = parts.emplace_back(self, std::make_unique<boost::json::monotonic_resource>()).second.get();
        remembered = {serial, part};
        return *part;
    }

    static inline std::atomic<std::uint64_t> nextSerial{1};
    const std::uint64_t serial;
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::unique_ptr<boost::json::monotonic_resource>>> parts;
};

Arena::Arena() : parts_(std::make_unique<Parts>()) {}

Arena::~Arena() = default;

boost::json::storage_ptr Arena::storage() noexcept
{
    return boost::json::storage_ptr(this);
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    return parts_->ofThisThread().allocate(bytes, alignment);
}

bool allocatesFromManyThreads(const boost::json::storage_ptr& storage)
{
    return storage.get() == boost::json::storage_ptr().get() || dynamic_cast<Arena*>(storage.get());
}

}  // namespace zel::json
