#include "platform/task.h"

#include <cstdio>
#include <exception>
#include <string>

namespace zel {
namespace detail {
namespace {

// Only the main thread runs coroutines; thread_local keeps a stray one elsewhere from mixing chains.
thread_local std::coroutine_handle<> pendingTransfer;
thread_local int chainDepth = 0;

}  // namespace

void resumeChain(std::coroutine_handle<> first) {
    // A nested chain starts from inside a running coroutine, whose own transfer is not yet recorded.
    const auto outer = std::exchange(pendingTransfer, {});
    ++chainDepth;
    for (auto next = first; next; next = std::exchange(pendingTransfer, {})) next.resume();
    --chainDepth;
    pendingTransfer = outer;
}

void transferTo(std::coroutine_handle<> next) {
    if (chainDepth > 0) {
        pendingTransfer = next;
    } else {
        resumeChain(next);  // the suspending coroutine was entered by a plain call, not by a chain
    }
}

}  // namespace detail

namespace {

void reportEscaped(const char* what) {
    // One line, whatever the message holds.
    std::string line = what;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "ZEL task failed: %s\n", line.c_str());
}

detail::Detached runDetached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        reportEscaped(error.what());
    } catch (...) {
        reportEscaped("unknown error");
    }
}

}  // namespace

void spawn(Task<void> task) {
    if (task.valid()) runDetached(std::move(task)).start();
}

}  // namespace zel
