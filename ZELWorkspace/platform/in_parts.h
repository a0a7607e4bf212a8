#pragma once
// Work split into parts that run at the same time.

#include <cstddef>
#include <functional>

namespace zel {

// How many parts `units` of work are split into: one for each processor this process may run on (processors.h),
// at most eight, each of at least `leastPerPart` units (one part when there is too little to split).
std::size_t partCount(std::size_t units, std::size_t leastPerPart);

// Runs part(0) on the calling thread and part(1) … part(count - 1) on threads of their own, and returns once
// every part has returned. A part that cannot be given a thread runs on the calling thread after part(0).
// An exception leaving a part is kept, and the other parts run on; once all of them have returned, the
// exception of the lowest-numbered part that threw is rethrown.
void runInParts(std::size_t count, const std::function<void(std::size_t part)>& part);

}  // namespace zel
