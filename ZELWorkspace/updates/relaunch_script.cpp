#include "updates/relaunch_script.h"

#include "platform/main_context.h"

#include <glib.h>
#include <unistd.h>

namespace zel {

const std::string& relaunchScriptText() {
    static const std::string text = R"(#!/bin/sh
set -e
PID="$1"
SRC="$2"
DST="$3"
WORK="$4"
while kill -0 "$PID" 2>/dev/null; do sleep 0.1; done
BAK="$DST.zel-update-bak"
rm -rf "$BAK" 2>/dev/null || true
if [ -d "$DST" ]; then mv "$DST" "$BAK"; fi
if mv "$SRC" "$DST"; then
  rm -rf "$BAK" 2>/dev/null || true
else
  # A move across file systems that fails leaves a partial copy, which the old bundle must not land inside.
  if [ -d "$BAK" ]; then rm -rf "$DST"; mv "$BAK" "$DST"; fi
  exit 1
fi
setsid -f "$DST/)" + std::string(bundleExecutable) + R"(" </dev/null >/dev/null 2>&1
rm -rf "$WORK" 2>/dev/null || true
)";
    return text;
}

std::vector<std::string> relaunchCommand(const std::string& script, long processId, const std::string& newBundle,
                                         const std::string& target, const std::string& workFolder) {
    return {"/bin/sh", script, std::to_string(processId), newBundle, target, workFolder};
}

void startDetached(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice, so the command is nobody's child to wait for.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr, flags,
                                       [](gpointer) { ::setsid(); }, nullptr, nullptr, &error);
    if (!started) throw GLibError::take(error);
}

}  // namespace zel
