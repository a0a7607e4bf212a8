#pragma once
// The machine waking from sleep, as logind announces it on the system bus (PrepareForSleep with false).
// Without a bus nothing is ever announced.

#include <functional>
#include <memory>
#include <string>

namespace zel {

class SleepWakeWatch {
public:
    // Connects in the background to the bus at `busAddress` (empty: the system bus) and calls `onWake` on the
    // main context after each wake, until the watch is destroyed.
    static std::unique_ptr<SleepWakeWatch> start(std::function<void()> onWake, const std::string& busAddress = {});
    ~SleepWakeWatch();
    SleepWakeWatch(const SleepWakeWatch&) = delete;
    SleepWakeWatch& operator=(const SleepWakeWatch&) = delete;

    struct State;

private:
    SleepWakeWatch() = default;
    std::shared_ptr<State> state_;
};

}  // namespace zel
