#pragma once
// A task run on behalf of an owner that may stop it. The task starts at once; destroying the holder while
// the task waits drops it (its awaited operations are cancelled and nothing of it runs again). When the task
// ends, `done` receives its outcome from the main loop, never from inside the task, so `done` may replace or
// destroy the holder.

#include "platform/task.h"
#include "platform/timers.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zel {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    // The value, or the task's exception thrown.
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <class T>
class OwnedTask {
public:
    OwnedTask() = default;
    OwnedTask(Task<T> task, std::function<void(Outcome<T>)> done) : state_(std::make_unique<State>()) {
        state_->done = std::move(done);
        state_->driver = drive(std::move(task), state_.get()).handle;
        detail::resumeChain(state_->driver);
    }
    OwnedTask(OwnedTask&&) noexcept = default;
    OwnedTask& operator=(OwnedTask&&) noexcept = default;

    // The task has not handed over its outcome yet.
    bool running() const { return state_ && state_->done; }
    void reset() { state_.reset(); }

private:
    struct Driver {
        struct promise_type {
            Driver get_return_object() noexcept {
                return Driver{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() noexcept {}
            void unhandled_exception() noexcept { std::terminate(); }
        };
        std::coroutine_handle<promise_type> handle;
    };

    struct State {
        std::coroutine_handle<> driver;
        Outcome<T> outcome;
        std::function<void(Outcome<T>)> done;
        std::unique_ptr<Timer> handOver;
        ~State() {
            if (driver) driver.destroy();
        }
    };

    static Driver drive(Task<T> task, State* state) {
        try {
            state->outcome.value.emplace(co_await std::move(task));
        } catch (...) {
            state->outcome.error = std::current_exception();
        }
        state->handOver = Timer::once(std::chrono::milliseconds(0), [state] {
            std::exchange(state->driver, {}).destroy();  // suspended at its end
            auto done = std::exchange(state->done, {});
            done(std::move(state->outcome));  // may destroy the state: nothing of it is touched after
        });
    }

    std::unique_ptr<State> state_;
};

}  // namespace zel
