// The request arena: blocks carved by moving a pointer, lanes of their own for the threads that read parts of
// a text, all released together.

#include "platform/json.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace zel::json {
namespace {

constexpr std::size_t largestBlock = 8 * 1024 * 1024;

}  // namespace

Arena::Blocks::~Blocks()
{
    for (void* block : blocks_)
        std::free(block);
}

void* Arena::Blocks::fromNewBlock(std::size_t bytes, std::size_t alignment)
{
    const std::size_t size = std::max(nextBlock_, bytes + alignment);
    blocks_.reserve(blocks_.size() + 1);  // so that the push below cannot throw and leak the block
    void* block = std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    blocks_.push_back(block);
    nextBlock_ = std::min(nextBlock_ * 2, largestBlock);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t at = (start + alignment - 1) & ~std::uintptr_t(alignment - 1);
    next_ = reinterpret_cast<char*>(at + bytes);
    end_ = static_cast<char*>(block) + size;
    return reinterpret_cast<void*>(at);
}

Arena::Arena() = default;

Arena::~Arena() = default;

boost::json::storage_ptr Arena::storage() noexcept
{
    return boost::json::storage_ptr(this);
}

std::vector<boost::json::storage_ptr> Arena::lanes(std::size_t count)
{
    std::vector<boost::json::storage_ptr> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        made.emplace_back(lanes_.emplace_back(std::make_unique<Lane>(*this)).get());
    return made;
}

bool Arena::do_is_equal(const memory_resource& other) const noexcept
{
    // Asked for every record a reading in parts joins, so its own few lanes are looked through rather than
    // the type of `other` asked for.
    if (this == &other)
        return true;
    return std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& lane) { return lane.get() == &other; });
}

std::optional<std::vector<boost::json::storage_ptr>> storagesForParts(const boost::json::storage_ptr& storage,
                                                                      std::size_t count)
{
    if (storage.get() == boost::json::storage_ptr().get())
        return std::vector<boost::json::storage_ptr>(count, storage);
    auto* arena = dynamic_cast<Arena*>(storage.get());
    if (!arena)
        return std::nullopt;
    std::vector<boost::json::storage_ptr> storages{storage};
    for (auto& lane : arena->lanes(count - 1))
        storages.push_back(std::move(lane));
    return storages;
}

}  // namespace zel::json
