#pragma once
// What becomes of the memory a large request frees.
//
// A register request on a large store allocates and frees tens of megabytes at once: the file's text, the
// store parsed from it, the reply text and the web view's copies of it. By default the C library gives blocks
// that large back to the system the moment they are freed, so every request paid again for fresh zeroed pages
// (about a quarter of a load's time on a 20 MB store). Kept, they serve the next request as they are; the
// program gives them back once it has been idle a while.

namespace zel::memory {

// From now on freed blocks stay with the process for reuse, however large they are. Called once, early.
void keepFreedBlocks() noexcept;

// Gives the freed blocks back to the system (the program has been idle).
void releaseFreedBlocks() noexcept;

}  // namespace zel::memory
