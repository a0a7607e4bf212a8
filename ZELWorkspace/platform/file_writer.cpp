#include "platform/file_writer.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::files {
namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes on every road out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and tells whether the kernel reported a deferred write error.
    int close() noexcept {
        const int result = ::close(std::exchange(fd_, -1));
        // On Linux the descriptor is gone even when close is interrupted; EINTR is no write error.
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_;
};

// Creates the folder and its missing parents with mode 0700; folders that exist keep their mode.
void createFolders(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), folderMode) == 0) {
        // The umask may have taken bits away; 0700 is what the folder must have.
        if (::chmod(folder.c_str(), folderMode) != 0) fail(errno, "cannot set the mode of", folder);
        return;
    }
    const int error = errno;
    if (error == EEXIST) return;  // a file in its place surfaces as ENOTDIR when the file is created
    if (error != ENOENT) fail(error, "cannot create the folder", folder);
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) fail(error, "cannot create the folder", folder);
    createFolders(parent);
    if (::mkdir(folder.c_str(), folderMode) != 0) {
        if (errno == EEXIST) return;
        fail(errno, "cannot create the folder", folder);
    }
    if (::chmod(folder.c_str(), folderMode) != 0) fail(errno, "cannot set the mode of", folder);
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncFile(int fd, const std::filesystem::path& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) fail(errno, "cannot flush", path);
    }
}

// Removes the temporary file unless it has become the real one.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const noexcept { return path_; }
    void keep() noexcept { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace

void writeAtomically(const std::filesystem::path& path, std::string_view bytes, Folders folders) {
    if (!path.has_filename()) fail(EISDIR, "cannot write", path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (folders == Folders::create) createFolders(folder);

    // The temporary file lives in the same folder so that the rename cannot cross file systems.
    int fd = -1;
    std::filesystem::path temporaryPath;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporaryPath = folder / ("." + path.filename().string() + "." + randomSuffix() + ".tmp");
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) fail(errno, "cannot create a file beside", path);
    }
    TemporaryFile temporary(temporaryPath);
    FileDescriptor file(fd);
    // Mode 0600 from the first byte, whatever the umask.
    if (::fchmod(file.get(), fileMode) != 0) fail(errno, "cannot set the mode of", temporaryPath);
    writeAll(file.get(), bytes, path);
    syncFile(file.get(), path);
    if (const int error = file.close()) fail(error, "cannot write", path);
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(errno, "cannot replace", path);
    temporary.keep();

    // Makes the rename itself durable. The new file is already in place: a failure here cannot be reported
    // as a failed write (the old content is gone), and some file systems cannot flush a folder at all.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

ReadResult read(const std::filesystem::path& path) {
    ReadResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return result;  // missing
        result.status = ReadResult::Status::unreadable;
        result.error = std::error_code(error, std::generic_category());
        return result;
    }
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) result.bytes.reserve(static_cast<std::size_t>(info.st_size));

    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            result.status = ReadResult::Status::unreadable;
            result.error = std::error_code(errno, std::generic_category());
            result.bytes.clear();
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    result.status = ReadResult::Status::ok;
    return result;
}

void createFreshFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), folderMode) != 0) fail(errno, "cannot create the folder", path);
    if (::chmod(path.c_str(), folderMode) != 0) {
        const int error = errno;
        ::rmdir(path.c_str());
        fail(error, "cannot set the mode of", path);
    }
}

}  // namespace zel::files
