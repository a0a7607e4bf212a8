#include "platform/folder_lock.h"

#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace zel::files {
namespace {

constexpr mode_t lockFileMode = 0600;
// Pauses between attempts grow to this, so that a waiting copy looks often at first and then does not spin.
constexpr std::chrono::milliseconds longestPause{10};

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

FileDescriptor openLockFile(const std::filesystem::path& file) {
    // Read and write: on network file systems flock is carried out as a byte-range lock, which needs a
    // descriptor open for writing to be exclusive. Never through a link; never inherited by a child process.
    FileDescriptor descriptor(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, lockFileMode));
    if (!descriptor.valid()) fail(errno, "cannot open the lock file", file);
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0) fail(errno, "cannot read the attributes of", file);
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "not a lock file:", file);
    // The umask may have taken bits away from a new file.
    if ((info.st_mode & 07777) != lockFileMode) ::fchmod(descriptor.get(), lockFileMode);
    return descriptor;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, Folders folders, std::chrono::milliseconds wait) {
    if (folders == Folders::create) createFolders(folder);
    const std::filesystem::path file = folder / lockFileName;
    file_ = openLockFile(file);

    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) fail(errno, "cannot lock", file);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) fail(ETIMEDOUT, "another process keeps locked", file);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, longestPause);
    }
}

}  // namespace zel::files
