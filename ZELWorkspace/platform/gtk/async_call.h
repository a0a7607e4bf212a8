#pragma once
// The user data of a GIO-style asynchronous call whose answer must not reach an object that is gone.

#include "platform/gtk/gobject_ptr.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace zel::gtk {

// Heap-owned until the call answers. `finish(source, result)` runs on the answer unless `lifetime` was
// cancelled first (its owner is being destroyed); an exception it throws is reported, never propagated.
template <class Finish>
class PendingCall {
public:
    // Give `start(callback, userData)` the pointer this returns and `ready` as the callback.
    static gpointer create(GCancellable* lifetime, Finish finish) {
        return new PendingCall(retain(lifetime), std::move(finish));
    }

    static void ready(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
        if (g_cancellable_is_cancelled(call->lifetime_.get())) return;
        try {
            call->finish_(source, result);
        } catch (...) {
            reportCallbackFailure("an asynchronous call");
        }
    }

private:
    PendingCall(GObjectPtr<GCancellable> lifetime, Finish finish)
        : lifetime_(std::move(lifetime)), finish_(std::move(finish)) {}

    GObjectPtr<GCancellable> lifetime_;
    Finish finish_;
};

}  // namespace zel::gtk
