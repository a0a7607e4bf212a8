/*
 * Opens or creates the lock file and takes its flock in the constructor; the destructor closes the
 * descriptor, which drops the lock.
 */
#include "platform/exit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zel {

ExitLock::ExitLock(const std::filesystem::path& file, Kind kind)
    : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + file.string());
    const int operation = kind == Kind::exclusive ? LOCK_EX | LOCK_NB : LOCK_SH;
    int result;
    do {
        result = ::flock(fd_, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // A throwing constructor never reaches the destructor, so the descriptor is closed here,
        // with errno saved first because close may overwrite it.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
    }
}

ExitLock::~ExitLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zel
