#pragma once
// The one writer of every file the program keeps (platform/file_reader.h reads them back).
//
// A write never leaves a partial file: the bytes go into a temporary file created exclusively with mode 0600
// in the same folder, are flushed to disk, and the temporary file is renamed over the old one; the folder is
// flushed too. Missing folders are created with mode 0700 (existing folders keep their mode).

#include "platform/folders.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace zel::files {

enum class Folders {
    create,     // create missing folders (mode 0700)
    mustExist,  // fail with ENOENT when the folder is missing
};

// A new content for `path`, written into a temporary file beside it and put in place whole by commit().
// Until then `path` is untouched; a replacement that is dropped uncommitted removes its temporary file.
// The temporary file's name has a fixed length, whatever the length of `path`'s name.
class Replacement {
public:
    // Creates the temporary file (and the missing folders when asked). Throws std::system_error.
    explicit Replacement(const std::filesystem::path& path, Folders folders = Folders::create);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Appends bytes, handling partial writes. Throws std::system_error.
    void write(std::string_view bytes);
    // Flushes the temporary file to disk and closes it, so that it can be checked before commit().
    void flush();
    // Where the new content waits; read it only after flush().
    const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }
    // Flushes when not yet done and renames the temporary file over `path`; then flushes the folder.
    // Throws std::system_error, with `path` untouched.
    void commit();

private:
    std::filesystem::path path_;
    std::filesystem::path folder_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// Replaces `path` with `bytes`. Throws std::system_error on any failure; the old file is then untouched
// and no temporary file is left behind.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     Folders folders = Folders::create);

// Whether a file name is one of the writer's temporary files: this writer's ".zel-" + 16 lower-case
// hexadecimal digits + ".tmp", or the form an older version of the program used, "." + the file's name + "."
// + 16 such digits + ".tmp", only where the file's name is one of `ownNames` (the program's own files in
// that folder), so that a user's file that merely looks alike is never taken for one.
bool isTemporaryName(std::string_view name, std::span<const std::string> ownNames = {});

// Removes the writer's temporary files that a run ended mid-write left in `folder`: regular files with a
// temporary name (as isTemporaryName, with `ownNames`) only, never anything else. The caller holds the
// folder's lock, so that no write of another copy is under way. Errors are ignored; returns how many were
// removed.
int removeLeftoverTemporaryFiles(const std::filesystem::path& folder, std::span<const std::string> ownNames = {}) noexcept;

}  // namespace zel::files
