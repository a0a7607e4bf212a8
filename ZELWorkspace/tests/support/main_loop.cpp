/*
 * Iterates the thread-default main context, blocking between events, until a condition holds or a
 * timeout source fires.
 */
#include "tests/support/main_loop.h"

#include <glib.h>

#include <memory>

namespace zel::test {
namespace {

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
// Unref alone would leave the source attached, as the context has its own reference, and its
// callback could later write to a timedOut that no longer exists.
struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

}  // namespace

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_ref_thread_default());
    bool timedOut = false;
    // Wakes the blocking iteration when the limit passes, even when nothing else is pending.
    std::unique_ptr<GSource, SourceDestroy> deadline(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(
        deadline.get(),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(deadline.get(), context.get());
    // The condition is checked before the timeout, so one that comes true in the same iteration as
    // the deadline still counts as success.
    while (!done()) {
        if (timedOut) return false;
        g_main_context_iteration(context.get(), TRUE);
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    runMainLoopUntil([] { return false; }, duration);
}

}  // namespace zel::test
