#pragma once
// Awaiting the GLib main context: timers, and a bridge for asynchronous calls that answer through a callback
// on the main context (GIO's and libsoup's `*_async` functions, GLib sources).
//
// A task awaits `callbackAwaitable<T>(start)`: `start` receives a one-shot Completion<T>, begins the call and
// hands the Completion to the callback as its user data; the callback resolves it with a value or an
// exception and the task resumes there, on the main context. For a libsoup request:
//
//     GBytes* body = co_await callbackAwaitable<GBytes*>([&](Completion<GBytes*> done) {
//         soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, cancellable,
//             [](GObject* source, GAsyncResult* result, gpointer data) {
//                 auto done = Completion<GBytes*>::adopt(data);
//                 GError* error = nullptr;
//                 GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
//                 if (error) done.fail(GLibError::take(error)); else done.succeed(bytes);
//             },
//             std::move(done).release());
//     });
//
// A Completion that is dropped without an answer (a source destroyed before it fired) fails its task with
// CompletionAbandoned, so a task never waits forever on a callback that can no longer come. A task that is
// destroyed while it waits detaches itself: the later answer is dropped and nothing is resumed.

#include "platform/task.h"

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zel {

// A GLib error as an exception, keeping its domain and code (G_IO_ERROR_CANCELLED for a cancelled call).
class GLibError : public std::runtime_error {
public:
    GLibError(GQuark domain, int code, const std::string& message);
    explicit GLibError(const GError& error);
    // Frees the error.
    static GLibError take(GError* error);

    GQuark domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    bool matches(GQuark domain, int code) const noexcept { return domain_ == domain && code_ == code; }

private:
    GQuark domain_;
    int code_;
};

// The callback ended without answering.
class CompletionAbandoned : public std::runtime_error {
public:
    CompletionAbandoned() : std::runtime_error("the operation ended without an answer") {}
};

namespace detail {

template <class T>
struct CompletionState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::coroutine_handle<> waiter;  // set while a task waits
    bool finished = false;
    std::optional<Stored> value;
    std::exception_ptr error;

    void finish() {
        finished = true;
        if (auto task = std::exchange(waiter, {})) zel::detail::resumeChain(task);
    }
};

}  // namespace detail

// The right to answer one awaiting task, once. Move-only; the first answer counts.
template <class T = void>
class Completion {
    using State = detail::CompletionState<T>;

public:
    explicit Completion(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    Completion(Completion&& other) noexcept = default;
    Completion& operator=(Completion&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { abandon(); }

    bool pending() const noexcept { return state_ && !state_->finished; }

    // Resumes the task with the value (no argument for Completion<void>).
    template <class... Args>
    void succeed(Args&&... args) {
        if (!pending()) return;
        auto state = std::move(state_);
        state->value.emplace(std::forward<Args>(args)...);
        state->finish();
    }

    // Resumes the task by throwing the error at its co_await.
    void fail(std::exception_ptr error) noexcept {
        if (!pending()) return;
        auto state = std::move(state_);
        state->error = std::move(error);
        state->finish();
    }
    template <class E>
        requires std::derived_from<std::decay_t<E>, std::exception>
    void fail(E&& error) {
        fail(std::make_exception_ptr(std::forward<E>(error)));
    }

    // As a GLib user data pointer: release() moves the Completion to the heap; a GAsyncReadyCallback takes it
    // back with adopt(); a source callback uses borrow() and gives destroy() as its GDestroyNotify.
    void* release() && { return new Completion(std::move(*this)); }
    static Completion adopt(void* userData) noexcept {
        std::unique_ptr<Completion> held(static_cast<Completion*>(userData));
        return std::move(*held);
    }
    static Completion& borrow(void* userData) noexcept { return *static_cast<Completion*>(userData); }
    static void destroy(void* userData) noexcept { delete static_cast<Completion*>(userData); }

private:
    void abandon() noexcept {
        if (pending()) fail(std::make_exception_ptr(CompletionAbandoned{}));
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

template <class T, class Start>
class CallbackAwaiter {
    using State = detail::CompletionState<T>;

public:
    explicit CallbackAwaiter(Start start) : start_(std::move(start)) {}
    CallbackAwaiter(CallbackAwaiter&&) = default;
    CallbackAwaiter(const CallbackAwaiter&) = delete;
    ~CallbackAwaiter() {
        if (state_) state_->waiter = {};
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) {
        state_ = std::make_shared<State>();
        start_(Completion<T>(state_));
        if (state_->finished) return false;  // answered before start returned
        state_->waiter = awaiting;
        return true;
    }
    T await_resume() {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

private:
    Start start_;
    std::shared_ptr<State> state_;
};

// Awaits a call that answers through a Completion<T>; `start` is called with it when the task suspends. An
// exception thrown by `start` is thrown at the co_await.
template <class T = void, class Start>
    requires std::invocable<Start&, Completion<T>>
CallbackAwaiter<T, Start> callbackAwaitable(Start start) {
    return CallbackAwaiter<T, Start>(std::move(start));
}

// Resumes after the delay, from a GLib timeout source on the thread-default main context.
Task<void> sleepFor(std::chrono::milliseconds delay);

// Runs `call` once on `context`'s loop, from any thread: after the sources of the same priority attached before
// it, so calls posted in turn run in turn. `call` must not throw (it runs inside a GLib callback).
void runOnContext(GMainContext* context, int priority, std::function<void()> call);

}  // namespace zel
