#pragma once
// A lock on a file (flock), taken by this process and, once kept, held until the process ends. Unlike a process
// number, which the system may give to another process, the lock goes only when this process does. Not
// inherited by child processes.

#include <filesystem>

namespace zel {

class ExitLock {
public:
    enum class Kind {
        exclusive,  // fails at once when anyone else holds the lock
        shared,     // held together with other shared holders; waits while someone holds it exclusively
    };

    // Creates the file when missing and locks it; throws std::system_error when either fails (EWOULDBLOCK:
    // another holder has it).
    explicit ExitLock(const std::filesystem::path& file, Kind kind = Kind::exclusive);
    ~ExitLock();  // unlocks, unless kept
    ExitLock(const ExitLock&) = delete;
    ExitLock& operator=(const ExitLock&) = delete;
    void keepUntilExit() { fd_ = -1; }

private:
    int fd_;
};

}  // namespace zel
