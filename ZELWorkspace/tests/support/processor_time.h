#pragma once
// How the calling thread's time went, as the kernel counts it: on a processor, and ready to run but waiting for
// one. What a clock shows beyond both is what the thread waited for (a sleep, a lock, a read), the part of a
// pause that neither its own work nor a busy machine stretches.

#include <chrono>
#include <fstream>

namespace zel::test {

struct ProcessorTime {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waitingForProcessor{0};
};

// Both zero where the kernel keeps no such count.
inline ProcessorTime threadProcessorTime() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    if (!(schedstat >> running >> waiting)) return {};
    return {std::chrono::nanoseconds(running), std::chrono::nanoseconds(waiting)};
}

}  // namespace zel::test
