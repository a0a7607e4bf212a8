/*
 * Forks a child that takes an exclusive flock on a folder's lock file, and reports back once it is
 * held. Two pipes connect the processes: the child writes one byte to ready when it has the lock,
 * and the parent closes its end of letGo to end the wait.
 */
#include "support/lock_holder.h"

#include "platform/folder_lock.h"
#include "platform/folders.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace zel::test {

LockHolder::LockHolder(const std::filesystem::path& folder, std::optional<std::chrono::milliseconds> holdFor,
                       const std::filesystem::path& file, const std::string& content) {
    files::createFolders(folder);
    // All strings are built before the fork, since the child must not allocate memory.
    const std::string lockFile = (folder / files::lockFileName).string();
    const std::string target = file.string();
    const std::string temporary = file.empty() ? "" : (file.parent_path() / ".zel-0000000000000000.tmp").string();
    int ready[2], letGo[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(letGo, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the lock holder");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no lock holder process");
    if (child_ == 0) {
        // Only system calls here: the parent may have had other threads when it forked.
        ::close(ready[0]);
        ::close(letGo[1]);
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        if (holdFor) {
            const auto ms = holdFor->count();
            // 1500 ms becomes 1 s and 500,000,000 ns. An interrupted nanosleep stores the
            // remaining time back into pause, so the loop does not start over.
            timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
            while (::nanosleep(&pause, &pause) != 0) {}
        } else {
            char ignored;
            // Ends when the last write end is closed, which is why the child closed its own copy
            // of letGo[1] above.
            while (::read(letGo[0], &ignored, 1) > 0) {}
        }
        // The file is replaced while the lock is still held; the lock goes when the child exits.
        if (!target.empty()) {
            const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0 || ::write(out, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
                ::close(out) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(letGo[0]);
    releaseFd_ = letGo[1];
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!held) {
        // The destructor does not run when a constructor throws, so the child is reaped here.
        release();
        throw std::runtime_error("the lock holder did not take the lock");
    }
}

LockHolder::~LockHolder() { release(); }

// Closing the pipe has to come before the wait, or a child without holdFor would never exit.
// Resetting both members makes a second call harmless.
void LockHolder::release() {
    if (releaseFd_ >= 0) ::close(releaseFd_);
    releaseFd_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
}

}  // namespace zel::test
