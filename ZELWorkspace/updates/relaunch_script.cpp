#include "updates/relaunch_script.h"

#include "platform/main_context.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zel {

const std::string& relaunchScriptText() {
    static const std::string text = R"(#!/bin/sh
set -e
LOCK="$1"
SRC="$2"
DST="$3"
WORK="$4"
# The program holds this lock until its process has ended.
flock "$LOCK" true
BAK="$DST.zel-update-bak"
rm -rf "$BAK" 2>/dev/null || true
if [ -d "$DST" ]; then mv -T "$DST" "$BAK"; fi
if mv -T "$SRC" "$DST"; then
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
setsid -f "$DST/)" + std::string(bundleExecutable) + R"(" </dev/null >/dev/null 2>&1
rm -rf "$WORK" 2>/dev/null || true
)";
    return text;
}

std::vector<std::string> relaunchCommand(const std::string& script, const std::string& exitLock,
                                         const std::string& newBundle, const std::string& target,
                                         const std::string& workFolder) {
    return {"/bin/sh", script, exitLock, newBundle, target, workFolder};
}

ExitLock::ExitLock(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + file.string());
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
    }
}

ExitLock::~ExitLock() {
    if (fd_ >= 0) ::close(fd_);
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
