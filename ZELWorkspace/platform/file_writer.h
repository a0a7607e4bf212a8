#pragma once
// The one writer of every file the program keeps, and the matching reader.
//
// A write never leaves a partial file: the bytes go into a temporary file created exclusively with mode 0600
// in the same folder, are flushed to disk, and the temporary file is renamed over the old one; the folder is
// flushed too. Missing folders are created with mode 0700 (existing folders keep their mode).

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zel::files {

enum class Folders {
    create,     // create missing folders (mode 0700)
    mustExist,  // fail with ENOENT when the folder is missing
};

// Replaces `path` with `bytes`. Throws std::system_error on any failure; the old file is then untouched
// and no temporary file is left behind.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     Folders folders = Folders::create);

struct ReadResult {
    enum class Status { ok, missing, unreadable };
    Status status = Status::missing;
    std::string bytes;      // the whole file when ok
    std::error_code error;  // why, when unreadable
};

// Reads a whole file, telling a missing file (ENOENT) from one that cannot be read.
ReadResult read(const std::filesystem::path& path);

// Creates a new folder that must not exist yet (fails on EEXIST), mode 0700; used for temporary folders.
void createFreshFolder(const std::filesystem::path& path);

}  // namespace zel::files
