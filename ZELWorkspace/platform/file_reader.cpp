#include "platform/file_reader.h"

#include "platform/file_descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace zel::files {

ReadResult read(const std::filesystem::path& path) {
    ReadResult result;
    auto unreadable = [&result](int error) {
        result.status = ReadResult::Status::unreadable;
        result.error = std::error_code(error, std::generic_category());
        result.bytes.clear();
        return result;
    };
    // Non-blocking: a FIFO put in a file's place opens at once (and is then refused) instead of waiting for a
    // writer; regular files ignore the flag.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        const int error = errno;
        if (error == ENOENT) return result;  // missing
        return unreadable(error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable(errno);
    if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
    if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);  // a FIFO, a socket, a device such as /dev/zero
    if (info.st_size > maxReadBytes) return unreadable(EFBIG);
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));

    // The file may grow while it is read: the read stops once it is past the cap.
    try {
        readChunks(file.get(), path, static_cast<std::uint64_t>(maxReadBytes),
                   [&result](std::string_view piece) { result.bytes.append(piece); });
    } catch (const std::system_error& error) {
        return unreadable(error.code().value());
    }
    if (result.bytes.size() > static_cast<std::size_t>(maxReadBytes)) return unreadable(EFBIG);
    result.status = ReadResult::Status::ok;
    return result;
}

}  // namespace zel::files
