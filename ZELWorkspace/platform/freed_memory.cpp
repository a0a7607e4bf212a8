// Freed memory kept for reuse, through the C library's allocator settings.

#include "platform/freed_memory.h"

#include <atomic>

#include <malloc.h>

namespace zel::memory {
namespace {

// Larger than anything a request allocates at once (the register files are capped at 30 MB; the arena a
// parsed store lives in grows by blocks of at most a few times that), so that no such block is given its own
// mapping, which freeing would unmap.
constexpr int separateMappingFrom = 512 << 20;
// Freed memory at the top of the heap is kept up to this much before the allocator trims it by itself.
constexpr int trimFrom = 1 << 30;

std::atomic<bool> largeWork{false};

}  // namespace

void keepFreedBlocks() noexcept {
    mallopt(M_MMAP_THRESHOLD, separateMappingFrom);
    mallopt(M_TRIM_THRESHOLD, trimFrom);
}

void releaseFreedBlocks() noexcept { malloc_trim(0); }

void noteWork(std::size_t bytes) noexcept {
    if (bytes >= largeWorkBytes) largeWork.store(true, std::memory_order_relaxed);
}

bool takeLargeWork() noexcept { return largeWork.exchange(false, std::memory_order_relaxed); }

}  // namespace zel::memory
