#pragma once
// Driving the thread-default GLib main context from a test.

#include "platform/task.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace zel::test {

// Runs the main context until `done` holds (true) or the limit passes (false). `done` is checked first.
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the main context for a while, e.g. to show that nothing more happens.
void runMainLoopFor(std::chrono::milliseconds duration);

namespace detail {

// A coroutine owned by its caller, started through the task chain; it stays suspended at its end until the
// caller destroys it.
struct OwnedDriver {
    struct promise_type {
        OwnedDriver get_return_object() noexcept {
            return OwnedDriver{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    explicit OwnedDriver(std::coroutine_handle<promise_type> h) : handle(h) {}
    OwnedDriver(const OwnedDriver&) = delete;
    ~OwnedDriver() { handle.destroy(); }
    std::coroutine_handle<promise_type> handle;
};

template <class T>
struct SyncOutcome {
    bool finished = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <class T>
OwnedDriver driveSync(Task<T> task, SyncOutcome<T>& outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value.emplace();
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.finished = true;
}

}  // namespace detail

// Runs the task to its end on the main context and gives its result (or throws its exception). When the limit
// passes first, the waiting task is destroyed and std::runtime_error is thrown.
template <class T>
T runSync(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    detail::SyncOutcome<T> outcome;
    {
        detail::OwnedDriver driver = detail::driveSync(std::move(task), outcome);
        zel::detail::resumeChain(driver.handle);
        if (!runMainLoopUntil([&] { return outcome.finished; }, limit))
            throw std::runtime_error("the task did not finish in time");
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// A task the test holds: it starts at once and runs until it first waits. Destroying the holder while the task
// waits destroys its frame, as when whoever awaited the task is gone.
template <class T>
class HeldTask {
public:
    // The driver cannot be moved, so it is built in place (no make_unique).
    explicit HeldTask(Task<T> task) : driver_(new detail::OwnedDriver(detail::driveSync(std::move(task), outcome_))) {
        zel::detail::resumeChain(driver_->handle);
    }
    HeldTask(const HeldTask&) = delete;
    HeldTask& operator=(const HeldTask&) = delete;

    bool finished() const { return outcome_.finished; }

private:
    detail::SyncOutcome<T> outcome_;                 // written by the frame, so it outlives it
    std::unique_ptr<detail::OwnedDriver> driver_;
};

}  // namespace zel::test
