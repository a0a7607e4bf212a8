#include "platform/folders.h"

#include "platform/file_descriptor.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace zel::files {
namespace {

constexpr mode_t folderMode = 0700;

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// The parent in which a new folder's name was written.
std::filesystem::path parentOf(const std::filesystem::path& folder) {
    return folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
}

// After mkdir: the umask may have taken bits away, and the new name should reach the disk. The folder is
// made all the same when its parent cannot be flushed, so that flush is only attempted.
void settle(const std::filesystem::path& folder) {
    if (::chmod(folder.c_str(), folderMode) != 0) fail(errno, "cannot set the mode of", folder);
    try {
        syncFolder(parentOf(folder));
    } catch (const std::system_error&) {
    }
}

}  // namespace

void createFolders(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), folderMode) == 0) return settle(folder);
    const int error = errno;
    if (error == EEXIST) return;  // a file in its place surfaces as ENOTDIR when something is created inside
    if (error != ENOENT) fail(error, "cannot create the folder", folder);
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) fail(error, "cannot create the folder", folder);
    createFolders(parent);
    if (::mkdir(folder.c_str(), folderMode) != 0) {
        if (errno == EEXIST) return;
        fail(errno, "cannot create the folder", folder);
    }
    settle(folder);
}

void createFreshFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), folderMode) != 0) fail(errno, "cannot create the folder", path);
    if (::chmod(path.c_str(), folderMode) != 0) {
        const int error = errno;
        ::rmdir(path.c_str());
        fail(error, "cannot set the mode of", path);
    }
}

void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.valid()) fail(errno, "cannot open the folder", folder);
    while (::fsync(descriptor.get()) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL) return;
        fail(errno, "cannot flush the folder", folder);
    }
}

}  // namespace zel::files
