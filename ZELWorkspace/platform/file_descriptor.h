#pragma once
// An open file descriptor owned by one scope: closed on every road out.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace zel::files {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes now and tells whether the kernel reported a deferred write error (0 when none).
    int close() noexcept {
        if (fd_ < 0) return 0;
        const int result = ::close(std::exchange(fd_, -1));
        // On Linux the descriptor is gone even when close is interrupted; EINTR is no write error.
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    int fd_ = -1;
};

// Reads `fd` to its end, handing each piece to `take`, and stops once more than `limit` bytes have gone (so a
// file that grows cannot be read without end); returns how many bytes went. Throws std::system_error naming
// `path` when a read fails.
std::uint64_t readChunks(int fd, const std::filesystem::path& path, std::uint64_t limit,
                         const std::function<void(std::string_view)>& take);

}  // namespace zel::files
