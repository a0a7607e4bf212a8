/*
 * Runs callbacks from GLib timeout sources, each tied to the Timer that owns it. The factories
 * register the Timer's raw address with GLib, dispatch turns it back into the object, and the
 * destructor removes a source that is still registered.
 */
#include "platform/timers.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace zel {

Timer::Timer(std::function<void()> callback, bool repeat) : callback_(std::move(callback)), repeat_(repeat) {}

Timer::~Timer() {
    if (source_ != 0) g_source_remove(source_);
}

int Timer::dispatch(void* data) {
    auto* self = static_cast<Timer*>(data);
    // Read before the callback, since self may be gone afterwards.
    const bool again = self->repeat_;
    // With the id cleared, the destructor won't remove a source that has already fired, even when
    // the callback destroys the timer.
    if (!again) self->source_ = 0;  // GLib removes a one-shot source after this returns
    // A copy, so the callback may destroy its own timer.
    auto callback = self->callback_;
    // An exception must not unwind through GLib's C frames; a repeating timer that throws is still
    // called next time.
    try {
        callback();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL timer: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "ZEL timer: unknown error\n");
    }
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::unique_ptr<Timer> Timer::repeating(std::chrono::milliseconds interval, std::function<void()> tick) {
    std::unique_ptr<Timer> timer(new Timer(std::move(tick), true));
    timer->source_ = g_timeout_add(static_cast<guint>(interval.count()), &Timer::dispatch, timer.get());
    return timer;
}

std::unique_ptr<Timer> Timer::once(std::chrono::milliseconds delay, std::function<void()> fire) {
    std::unique_ptr<Timer> timer(new Timer(std::move(fire), false));
    timer->source_ = g_timeout_add(static_cast<guint>(delay.count()), &Timer::dispatch, timer.get());
    return timer;
}

}  // namespace zel
