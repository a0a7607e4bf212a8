// The wake watch on a private message bus standing for the system bus, with a fake logind on it.

#include "tests/support/main_loop.h"
#include "updates/sleep_wake_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zel {
namespace {

using namespace std::chrono_literals;

TEST(SleepWakeWatch, CallsBackWhenLogindAnnouncesTheEndOfASleep) {
    if (!g_find_program_in_path("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);

    int wakes = 0;
    auto watch = SleepWakeWatch::start([&] { ++wakes; }, address);

    // The fake logind: owns the name and emits the signal.
    GError* error = nullptr;
    GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(logind) << error->message;
    GVariant* owned = g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(owned) << error->message;
    g_variant_unref(owned);
    auto emit = [&](bool sleeping) {
        g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(logind, nullptr, nullptr);
    };

    // The watch connects in the background; announce wakes until it hears one.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        emit(false);
        test::runMainLoopFor(20ms);
        return wakes > 0;
    }));
    const int heard = wakes;
    emit(true);  // going to sleep is not a wake
    test::runMainLoopFor(100ms);
    EXPECT_EQ(wakes, heard);

    watch.reset();
    emit(false);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(wakes, heard);

    g_object_unref(logind);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(SleepWakeWatch, WithoutABusNothingHappens) {
    int wakes = 0;
    auto watch = SleepWakeWatch::start([&] { ++wakes; }, "unix:path=/nonexistent/zel-bus");
    test::runMainLoopFor(100ms);
    EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace zel
