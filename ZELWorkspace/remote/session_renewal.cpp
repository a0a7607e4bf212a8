/*
 * Lets callers share one renewal: token() waits for the running one, or else starts its own, holds
 * it in running_ during the wait and then lets it go.
 */
#include "remote/session_renewal.h"

#include <exception>
#include <utility>

namespace zel {

Task<std::string> SessionRenewal::token(std::function<Task<std::string>()> start) {
    if (running_.valid() && !running_.done()) {
        // The local copy keeps the task alive if drop() empties running_ during the wait.
        const SharedTask<std::string> running = running_;
        co_return co_await running;
    }

    const SharedTask<std::string> mine(start());
    running_ = mine;
    std::exception_ptr failure;
    std::string token;
    try {
        token = co_await mine;
    } catch (...) {
        failure = std::current_exception();
    }
    if (running_ == mine) running_ = {};
    if (failure) std::rethrow_exception(failure);
    co_return token;
}

}  // namespace zel
