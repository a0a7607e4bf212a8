#pragma once
// The one reader of every file the program stores.
//
// A read never blocks and never grows without bound: only a regular file of at most maxReadBytes is read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zel::files {

// The largest file the program reads back: the size cap of a store.
inline constexpr std::int64_t maxReadBytes = 31'457'280;

struct ReadResult {
    enum class Status { ok, missing, unreadable };
    Status status = Status::missing;
    std::string bytes;      // the whole file when ok
    std::error_code error;  // why, when unreadable
};

// Reads a whole stored file, telling a missing file (ENOENT) from one that cannot be read. Anything but a
// regular file (a folder: EISDIR; a FIFO, a device: EINVAL) and a file larger than maxReadBytes (EFBIG) is
// unreadable; the open never waits for a writer.
ReadResult read(const std::filesystem::path& path);

}  // namespace zel::files
