#pragma once
// One writer at a time in a folder, across every process that opens it.
//
// Several copies of the program can run on one data folder (a user signed in on two desktop sessions, home
// folders shared over the network by several machines). Each read-change-write of a file in such a folder
// runs while holding this lock, with the read made after the lock is taken, so a change is always made to
// the latest file and no acknowledged change is written over by another copy. The lock is an flock(2) on a
// file of its own inside the folder, which network file systems that support locks honour as well.
//
// A whole-file read needs no lock: the writer never changes a file in place, it renames a complete new file
// over the old one, so a read sees either the old or the new file whole.

#include "platform/file_descriptor.h"
#include "platform/file_writer.h"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace zel::files {

// The file every copy of the program locks in a folder it changes (mode 0600, empty).
inline constexpr std::string_view lockFileName = ".zel.lock";

// How long a change waits for another copy to finish its own before it gives up. A copy holds the lock only
// for one read-change-write (milliseconds, a large store's well under a second), so a longer wait means
// that copy is stuck; the change is then refused as a file that cannot be written.
inline constexpr std::chrono::milliseconds lockWait{3000};

class FolderLock {
public:
    // Takes the exclusive lock of `folder`, creating its lock file (and the folder itself when asked, mode
    // 0700). While another process holds it, tries again after a short pause until `wait` has passed.
    // Throws std::system_error: ETIMEDOUT when the lock is still held after `wait`, ENOENT when the folder
    // is missing and must exist, or the error of creating, opening or locking the lock file.
    explicit FolderLock(const std::filesystem::path& folder, Folders folders = Folders::create,
                        std::chrono::milliseconds wait = lockWait);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Releases the lock: closing the lock file's only descriptor ends it.
    ~FolderLock() = default;

private:
    FileDescriptor file_;
};

}  // namespace zel::files
