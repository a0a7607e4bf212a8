#pragma once
// Long file work (hashing a package, unpacking it) run on a thread of its own, so the main context keeps
// serving the window meanwhile. The awaiting task resumes on the main context it was awaited from, with the
// work's result or its exception. A task destroyed while it waits asks the work to stop (its stop token) and
// waits for the thread to end; nothing of it is resumed afterwards.

#include "platform/main_context.h"
#include "platform/task.h"

#include <glib.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zel {

namespace detail {

template <class T>
class OwnThreadAwaiter {
    struct Shared {
        std::optional<T> value;                // written by the thread before it posts the end
        std::exception_ptr error;
        std::coroutine_handle<> waiter;        // main context only; empty once the awaiter is gone
    };

public:
    explicit OwnThreadAwaiter(std::function<T(std::stop_token)> work) : work_(std::move(work)) {}
    OwnThreadAwaiter(const OwnThreadAwaiter&) = delete;
    OwnThreadAwaiter& operator=(const OwnThreadAwaiter&) = delete;
    ~OwnThreadAwaiter() {
        if (shared_) shared_->waiter = {};
        // The thread's own destructor asks the work to stop and waits for it.
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting) {
        shared_ = std::make_shared<Shared>();
        shared_->waiter = awaiting;
        GMainContext* context = g_main_context_ref_thread_default();
        try {
            thread_ = std::jthread([shared = shared_, work = std::move(work_), context](std::stop_token stop) {
                try {
                    shared->value.emplace(work(stop));
                } catch (...) {
                    shared->error = std::current_exception();
                }
                runOnContext(context, G_PRIORITY_DEFAULT_IDLE, [shared] {
                    if (auto waiting = std::exchange(shared->waiter, {})) resumeChain(waiting);
                });
                g_main_context_unref(context);
            });
        } catch (...) {
            shared_->waiter = {};
            g_main_context_unref(context);
            throw;  // thrown at the co_await
        }
    }

    T await_resume() {
        thread_.join();
        if (shared_->error) std::rethrow_exception(shared_->error);
        return std::move(*shared_->value);
    }

private:
    std::function<T(std::stop_token)> work_;
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace detail

// Runs `work` on a new thread and resumes the awaiting task with its result on the main context. The work gets
// a stop token that is set when the awaiting task is destroyed; it should return or throw soon after.
template <class T>
Task<T> onOwnThread(std::function<T(std::stop_token)> work) {
    co_return co_await detail::OwnThreadAwaiter<T>(std::move(work));
}

}  // namespace zel
