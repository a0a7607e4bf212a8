/*
 * Builds the shell script that replaces one bundle folder with another, the argument list that
 * runs it, and the spawn that detaches it from this process. The script waits on its locks first,
 * repairs an interrupted swap next, then exchanges or renames the folders, and starts the new
 * executable only after that succeeded. With "set -e" an unhandled failing command ends the run
 * before the launch. The order of arguments in relaunchCommand must match the script's $1 to $5.
 */
#include "updates/relaunch_script.h"

#include "platform/main_context.h"
#include "updates/update_names.h"

#include <glib.h>
#include <unistd.h>

namespace zel {

// Built once, on the first call, and shared by reference afterwards. The spliced constants land
// inside double quotes or as a bare status number, so they must contain no quote, dollar sign or
// backtick.
const std::string& relaunchScriptText() {
    static const std::string text = R"(#!/bin/sh
set -e
LOCK="$1"
SRC="$2"
DST="$3"
WORK="$4"
UPDATING="$5"
BAK="$DST)" + std::string(backupSuffix) + R"("
EXCHANGE="$DST/Contents/MacOS/)" + std::string(exchangeToolName) + R"("
# Every copy of the program that is updating holds this lock shared, so that no start-up sweep takes this
# update's files for leftovers.
if [ -n "$UPDATING" ] && [ -f "$UPDATING" ]; then exec 8<"$UPDATING"; flock -s 8; fi
# The program holds this lock until its process has ended.
flock "$LOCK" true
# Two renames cut short between them left no bundle at the path: the old one goes back before anything else.
if [ ! -e "$DST" ] && [ ! -L "$DST" ] && [ -d "$BAK" ]; then mv -T "$BAK" "$DST"; fi
rm -rf "$BAK" 2>/dev/null || true
status=)" + std::to_string(exchangeUnsupported) + R"(
if [ -d "$DST" ] && [ -x "$EXCHANGE" ]; then
  status=0
  "$EXCHANGE" "$SRC" "$DST" || status=$?
fi
if [ "$status" -eq 0 ]; then
  # One step, flushed to disk: the old bundle now stands where the new one was unpacked.
  rm -rf "$SRC" 2>/dev/null || true
elif [ "$status" -eq )" + std::to_string(exchangeUnsupported) + R"( ]; then
  # This file system cannot exchange two folders (or there is no old bundle): two renames.
  if [ -d "$DST" ]; then mv -T "$DST" "$BAK"; fi
  if mv -T "$SRC" "$DST"; then
    sync -- "${DST%/*}" 2>/dev/null || true
    rm -rf "$BAK" 2>/dev/null || true
  else
    if [ -d "$BAK" ]; then
      # Whatever the failed move left is put aside first, so the old bundle comes back even when it cannot be removed.
      if [ -e "$DST" ] || [ -L "$DST" ]; then
        mv -T "$DST" "$WORK/failed-bundle" 2>/dev/null || rm -rf "$DST" 2>/dev/null || true
      fi
      mv -T "$BAK" "$DST"
    fi
    exit 1
  fi
else
  # The exchange failed and changed nothing.
  exit 1
fi
setsid -f "$DST/)" + std::string(bundleExecutable) + R"(" </dev/null >/dev/null 2>&1 8<&-
rm -rf "$WORK" 2>/dev/null || true
)";
    return text;
}

std::vector<std::string> relaunchCommand(const std::string& script, const std::string& exitLock,
                                         const std::string& newBundle, const std::string& target,
                                         const std::string& workFolder, const std::string& updatingLock) {
    // Naming /bin/sh as the program means the script file needs no execute permission. An empty
    // updatingLock fails the script's -n test, and that lock is skipped.
    return {"/bin/sh", script, exitLock, newBundle, target, workFolder, updatingLock};
}

void startDetached(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    // These pointers borrow the strings of `command`, which therefore has to stay alive until the
    // spawn call returns.
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice, so the command is nobody's child to wait for.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    // There is no path search, so the first argument must be a full path. The lambda runs in the
    // child between fork and exec, where only async-signal-safe calls such as setsid are allowed.
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr, flags,
                                       [](gpointer) { ::setsid(); }, nullptr, nullptr, &error);
    if (!started) throw GLibError::take(error);
}

}  // namespace zel
