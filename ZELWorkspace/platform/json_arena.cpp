// The request arena: blocks of its own for each thread that allocates from it, all released together.

#include "platform/json.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace zel::json {

// One thread's blocks: values are carved from the current one by moving a pointer.
struct Arena::Chain {
    std::thread::id thread;
    char* next = nullptr;
    char* end = nullptr;
    std::size_t nextBlock = firstBlock;
    std::vector<void*> blocks;

    static constexpr std::size_t firstBlock = 64 * 1024;
    static constexpr std::size_t largestBlock = 8 * 1024 * 1024;
};

struct Arena::Parts {
    std::mutex mutex;
    std::vector<std::unique_ptr<Chain>> chains;

    ~Parts()
    {
        for (const auto& chain : chains)
            for (void* block : chain->blocks)
                std::free(block);
    }
};

namespace {

std::atomic<std::uint64_t> nextSerial{1};

// Each thread remembers the arena it last allocated from and its chain there; the serial number tells a new
// arena from an old one that happened to live at the same address.
struct Remembered {
    std::uint64_t serial = 0;
    void* chain = nullptr;
};
thread_local Remembered remembered;

// Alignments are powers of two.
char* aligned(char* at, std::size_t alignment)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + ((alignment - (address & (alignment - 1))) & (alignment - 1));
}

}  // namespace

Arena::Arena() : parts_(std::make_unique<Parts>()), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

Arena::~Arena() = default;

boost::json::storage_ptr Arena::storage() noexcept
{
    return boost::json::storage_ptr(this);
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    Chain* chain = remembered.serial == serial_ ? static_cast<Chain*>(remembered.chain) : chainOfThisThread();
    // In addresses, so that an aligned start past the block's end compares as such.
    const auto next = reinterpret_cast<std::uintptr_t>(chain->next);
    const auto end = reinterpret_cast<std::uintptr_t>(chain->end);
    const std::uintptr_t at = (next + alignment - 1) & ~std::uintptr_t(alignment - 1);
    if (end != 0 && at <= end && bytes <= end - at) {
        chain->next = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    return fromNewBlock(*chain, bytes, alignment);
}

Arena::Chain* Arena::chainOfThisThread()
{
    std::lock_guard lock(parts_->mutex);
    const auto self = std::this_thread::get_id();
    Chain* chain = nullptr;
    for (const auto& owned : parts_->chains)
        if (owned->thread == self)
            chain = owned.get();
    if (!chain) {
        chain = parts_->chains.emplace_back(std::make_unique<Chain>()).get();
        chain->thread = self;
    }
    remembered = {serial_, chain};
    return chain;
}

void* Arena::fromNewBlock(Chain& chain, std::size_t bytes, std::size_t alignment)
{
    const std::size_t size = std::max(chain.nextBlock, bytes + alignment);
    chain.blocks.reserve(chain.blocks.size() + 1);  // so that the push below cannot throw and leak the block
    void* block = std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    chain.blocks.push_back(block);
    chain.nextBlock = std::min(chain.nextBlock * 2, Chain::largestBlock);
    char* at = aligned(static_cast<char*>(block), alignment);
    chain.next = at + bytes;
    chain.end = static_cast<char*>(block) + size;
    return at;
}

bool allocatesFromManyThreads(const boost::json::storage_ptr& storage)
{
    return storage.get() == boost::json::storage_ptr().get() || dynamic_cast<Arena*>(storage.get());
}

}  // namespace zel::json
