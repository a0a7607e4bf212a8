#pragma once
// What becomes of the memory a large request frees.
//
// A register request on a large store allocates and frees tens of megabytes at once: the file's text, the
// store parsed from it, the reply text and the web view's copies of it. By default the C library gives blocks
// that large back to the system the moment they are freed, so every request paid again for fresh zeroed pages
// (about a quarter of a load's time on a 20 MB store). Kept, they serve the next request as they are; the
// program gives them back once it has been idle a while after any request that read, built or answered a
// large store (whatever the size of its reply: a refused change to a large store frees as much as a load).

#include <cstddef>

namespace zel::memory {

// A JSON text this large, read or written, marks large work: large blocks taken, to be freed.
inline constexpr std::size_t largeWorkBytes = std::size_t(1) << 20;

// From now on freed blocks stay with the process for reuse, however large they are. Called once, early.
void keepFreedBlocks() noexcept;

// Gives the freed blocks back to the system (the program has been idle).
void releaseFreedBlocks() noexcept;

// Marks large work when `bytes` reach largeWorkBytes. The JSON reader and writer call it for every text, from
// any thread.
void noteWork(std::size_t bytes) noexcept;
// Whether large work was marked since the last call; clears the mark.
bool takeLargeWork() noexcept;

}  // namespace zel::memory
