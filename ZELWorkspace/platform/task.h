#pragma once
// Coroutines on the one main thread.
//
// Task<T> is lazy: it starts when it is awaited and hands control straight to its awaiter when it ends
// (symmetric transfer), so a long loop of awaits or a deep chain runs in constant stack. An exception leaves the
// task's body and is rethrown at the co_await. spawn() starts a detached task (one per page message); SharedTask<T> lets
// several callers await one piece of work and all receive its result or its exception.
//
// Coroutine parameters are copied into the frame, but the captures of a lambda are not: write tasks as
// functions or member functions taking their inputs by value, and hold the owner as a std::weak_ptr when the
// task may outlive it.

#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zel {

template <class T = void>
class Task;

namespace detail {

// Symmetric transfer without relying on the compiler: g++ turns a returned coroutine handle into a tail call
// only in optimised builds without sanitizers, so a coroutine that hands control to another one records it
// with transferTo() and the innermost resumeChain() loop resumes it. Every coroutine of this file is entered
// through resumeChain(); a coroutine of another kind that awaits a Task must be entered the same way.
//
// Resumes `first`, then each coroutine it transfers to, until the chain waits or ends. May nest (a task that
// spawns another, a callback answered from inside a task).
void resumeChain(std::coroutine_handle<> first);
// Called from await_suspend, once the calling coroutine is suspended: `next` runs after it returns.
void transferTo(std::coroutine_handle<> next);

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        void await_suspend(std::coroutine_handle<Promise> self) noexcept {
            if (auto awaiting = self.promise().continuation) transferTo(awaiting);
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { error = std::current_exception(); }

    void rethrowIfFailed() const {
        if (error) std::rethrow_exception(error);
    }
};

template <class T>
struct TaskPromise final : TaskPromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;

    template <class U = T>
        requires std::convertible_to<U&&, T>
    void return_value(U&& result) noexcept(std::is_nothrow_constructible_v<T, U&&>) {
        value.emplace(std::forward<U>(result));
    }

    T result() {
        rethrowIfFailed();
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> final : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void result() const { rethrowIfFailed(); }
};

// A coroutine that frees its own frame when it ends; start() runs it. Its body must catch everything.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept {
            return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    void start() && { resumeChain(std::exchange(handle, {})); }
    std::coroutine_handle<> handle;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
    static_assert(!std::is_reference_v<T>, "a task returns a value");

public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() noexcept = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Frees the frame whether the task never started, finished, or waits (a waiting frame's awaiters detach
    // themselves from the operations they wait on).
    ~Task() { reset(); }

    bool valid() const noexcept { return static_cast<bool>(handle_); }
    bool done() const noexcept { return handle_ && handle_.done(); }

    // Await a task once.
    auto operator co_await() && noexcept { return Awaiter{handle_}; }
    auto operator co_await() & noexcept { return Awaiter{handle_}; }

private:
    friend promise_type;
    using Handle = std::coroutine_handle<promise_type>;
    explicit Task(Handle handle) noexcept : handle_(handle) {}

    void reset() noexcept {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept {
            assert(handle && "awaiting an empty task");
            return handle.done();
        }
        void await_suspend(std::coroutine_handle<> awaiting) {
            handle.promise().continuation = awaiting;
            detail::transferTo(handle);  // start the task once the awaiting one has suspended
        }
        T await_resume() { return handle.promise().result(); }
    };

    Handle handle_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<TaskPromise>::from_promise(*this)};
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<TaskPromise>::from_promise(*this)};
}

}  // namespace detail

// Starts a task that nobody awaits and that owns itself: it runs at once until its first real suspension
// and frees its frame when it ends. An exception that escapes it is written as one line to standard error.
void spawn(Task<void> task);

// One piece of work awaited by several callers. It starts when first awaited; every awaiter, also one that
// comes after the end, receives a copy of the same result or the same exception. Handles are copies of one
// shared state, which the running work keeps alive even when every handle is gone.
template <class T = void>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        explicit State(Task<T> t) : task(std::move(t)) {}
        Task<T> task;
        bool started = false;
        bool finished = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedTask() noexcept = default;
    explicit SharedTask(Task<T> task) : state_(std::make_shared<State>(std::move(task))) {}

    bool valid() const noexcept { return static_cast<bool>(state_); }
    bool done() const noexcept { return state_ && state_->finished; }
    // Whether two handles are copies of the same piece of work.
    bool operator==(const SharedTask& other) const noexcept { return state_ == other.state_; }

    auto operator co_await() const noexcept { return Awaiter{state_}; }

private:
    static detail::Detached drive(std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(state->task);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(state->task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->task = {};
        state->finished = true;
        // A resumed waiter may await again or add waiters; take the list first.
        auto waiters = std::exchange(state->waiters, {});
        for (auto waiter : waiters) detail::resumeChain(waiter);
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        std::coroutine_handle<> waiting;

        bool await_ready() const noexcept {
            assert(state && "awaiting an empty shared task");
            return state->finished;
        }
        bool await_suspend(std::coroutine_handle<> awaiting) {
            waiting = awaiting;
            if (!state->started) {
                state->started = true;
                drive(state).start();
            }
            if (state->finished) return false;  // the work ended without suspending
            state->waiters.push_back(awaiting);
            return true;
        }
        T await_resume() const {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
        // A waiting frame that is destroyed must not be resumed later.
        ~Awaiter() {
            if (!state || !waiting || state->finished) return;
            std::erase(state->waiters, waiting);
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace zel
