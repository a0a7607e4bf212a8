/*
 * Opens its own bus connection asynchronously and turns logind's sleep signal into a callback.
 * start() only begins connecting; onConnected subscribes once the connection is up, and onSignal
 * then handles the signals. Both GLib callbacks reach State through heap-allocated weak pointers,
 * so a pending connection or a subscription does not keep it alive after the watch is gone.
 */
#include "updates/sleep_wake_watch.h"

#include <gio/gio.h>

#include <cstdio>
#include <exception>

namespace zel {

struct SleepWakeWatch::State {
    std::function<void()> onWake;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* connection = nullptr;
    guint subscription = 0;

    // Covers every stage: cancelling ends a connection attempt still pending, and the
    // subscription, if made, goes before the connection it belongs to is released.
    ~State() {
        g_cancellable_cancel(cancellable);
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (connection) g_object_unref(connection);
        g_object_unref(cancellable);
    }
};

namespace {

using Weak = std::weak_ptr<SleepWakeWatch::State>;

void deleteWeak(gpointer data) { delete static_cast<Weak*>(data); }

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data) {
    // An exception must not unwind through GLib's C frames, so it ends here.
    try {
        // The locked pointer keeps State alive while onWake runs, even if onWake destroys the
        // watch.
        auto state = static_cast<Weak*>(data)->lock();
        // The type is checked first because g_variant_get requires a value that matches its format
        // string.
        if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean sleeping = TRUE;
        g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping && state->onWake) state->onWake();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL wake watch: %s\n", error.what());
    } catch (...) {
    }
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    // Takes ownership of the pointer start() allocated, so each return frees it, including after
    // cancellation.
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (!connection) {
        g_error_free(error);  // no bus: no wake announcements
        return;
    }
    auto state = weak->lock();
    if (!state) {
        g_object_unref(connection);
        return;
    }
    state->connection = connection;
    state->subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new Weak(state), deleteWeak);
}

}  // namespace

std::unique_ptr<SleepWakeWatch> SleepWakeWatch::start(std::function<void()> onWake, const std::string& busAddress) {
    std::unique_ptr<SleepWakeWatch> watch(new SleepWakeWatch);
    watch->state_ = std::make_shared<State>();
    watch->state_->onWake = std::move(onWake);
    std::string address = busAddress;
    if (address.empty()) {
        char* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        // The caller still gets a watch, one that stays silent.
        if (!system) return watch;
        address = system;
        g_free(system);
    }
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, watch->state_->cancellable, onConnected,
                                      new Weak(watch->state_));
    return watch;
}

SleepWakeWatch::~SleepWakeWatch() = default;

}  // namespace zel
