#pragma once
// Another process holding a folder's lock, as a second copy of the program in the middle of a change does.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace zel::test {

class LockHolder {
public:
    // Starts a child process that takes the lock of `folder` (made when missing) and returns once it holds it.
    // With `holdFor`, the child lets go by itself after that long; otherwise it holds until release(). With a
    // `file`, the child replaces it with `content` just before it lets go, as a copy ending its change does.
    explicit LockHolder(const std::filesystem::path& folder,
                        std::optional<std::chrono::milliseconds> holdFor = std::nullopt,
                        const std::filesystem::path& file = {}, const std::string& content = {});
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder();

    // Lets go of the lock and waits for the child to end.
    void release();

private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
};

}  // namespace zel::test
