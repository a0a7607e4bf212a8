// A 2 ms timer on the program's main loop, loaded into the program by the page-level benchmark (LD_PRELOAD): a
// gap between two ticks is a time the main loop did not run, so the window neither drew nor took input. Every
// gap of 5 ms or more is written to standard error with the wall-clock time it ended, for the benchmark to match
// with the page's own times of each call.
//
// It acts only in the program itself; the other processes that inherit it (the display server, the bus, the web
// engine's processes) leave it idle.

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

gint64 lastTick = 0;

gboolean tick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    const gint64 gap = now - lastTick;
    lastTick = now;
    if (gap >= 5000)
        std::fprintf(stderr, "ZEL LOOP GAP %.1f %.1f\n", gap / 1000.0, g_get_real_time() / 1000.0);
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void start() {
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0) return;
    executable[length] = '\0';
    const char* name = std::strrchr(executable, '/');
    if (!name || std::strcmp(name + 1, "DozorurevavZEL") != 0) return;
    lastTick = g_get_monotonic_time();
    g_timeout_add(2, tick, nullptr);
}

}  // namespace
