#pragma once
// Timers on the GLib main context. A timer stops when its handle is destroyed.

#include <chrono>
#include <functional>
#include <memory>

namespace zel {

class Timer {
public:
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Calls `tick` every `interval` until the timer is destroyed.
    static std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> tick);
    // Calls `fire` once after `delay`, unless the timer is destroyed first.
    static std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire);

private:
    Timer(std::function<void()> callback, bool repeat);
    static int dispatch(void* self);
    std::function<void()> callback_;
    bool repeat_;
    unsigned source_ = 0;
};

}  // namespace zel
