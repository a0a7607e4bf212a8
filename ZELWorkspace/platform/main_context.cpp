/*
 * Runs one-shot work through GLib sources, a delay that a task awaits or a call posted to a
 * context; each source owns its heap user data and frees it through the destroy notify, fired or
 * not.
 */
#include "platform/main_context.h"

#include <algorithm>
#include <limits>

namespace zel {

GLibError::GLibError(GQuark domain, int code, const std::string& message)
    : std::runtime_error(message), domain_(domain), code_(code) {}

GLibError::GLibError(const GError& error) : GLibError(error.domain, error.code, error.message ? error.message : "") {}

// The error must not be null; its text is copied into the exception before the free.
GLibError GLibError::take(GError* error) {
    GLibError result(*error);
    g_error_free(error);
    return result;
}

Task<void> sleepFor(std::chrono::milliseconds delay) {
    // A negative delay becomes 0: -5 fires at once instead of wrapping to 4294967291 ms.
    const auto milliseconds = static_cast<guint>(
        std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<guint>::max()));
    co_await callbackAwaitable<void>([milliseconds](Completion<void> done) {
        GSource* source = g_timeout_source_new(milliseconds);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                // Borrowed, not adopted: the source still owns the Completion, and destroy()
                // deletes it once the source is removed.
                Completion<void>::borrow(data).succeed();
                return G_SOURCE_REMOVE;
            },
            std::move(done).release(), &Completion<void>::destroy);
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(source, context);
        // The context holds its own reference from the attach on.
        g_source_unref(source);
        g_main_context_unref(context);
    });
}

void runOnContext(GMainContext* context, int priority, std::function<void()> call) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(call)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace zel
