#include "updates/update_leftovers.h"

#include "platform/exit_lock.h"
#include "updates/update_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>
#include <system_error>

namespace zel {
namespace {

// Whether `path` is, without following a link, a regular file or a folder (as asked) of this user.
bool ownedAs(const std::filesystem::path& path, mode_t type) {
    struct stat attributes {};
    return ::lstat(path.c_str(), &attributes) == 0 && (attributes.st_mode & S_IFMT) == type &&
           attributes.st_uid == ::getuid();
}

bool removed(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error;
}

std::size_t removeNamed(const std::filesystem::path& folder, mode_t type,
                        const std::function<bool(std::string_view)>& isLeftover) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        if (isLeftover(path.filename().native()) && ownedAs(path, type) && removed(path)) ++count;
    }
    return count;
}

}  // namespace

std::size_t removeUpdateLeftovers(const std::filesystem::path& bundle, const std::filesystem::path& temporaryFolder,
                                  const std::filesystem::path& updatingLock) noexcept {
    try {
        const ExitLock noneUpdating(updatingLock, ExitLock::Kind::exclusive);
        std::size_t count = removeNamed(temporaryFolder, S_IFREG, isPackageName);
        count += removeNamed(temporaryFolder, S_IFDIR, isWorkFolderName);  // where earlier versions unpacked
        count += removeNamed(bundle.parent_path(), S_IFDIR, isWorkFolderName);
        // A backup beside a bundle that stands is what a swap cut short after its exchange left.
        const auto backup = backupOf(bundle);
        if (ownedAs(bundle, S_IFDIR) && ownedAs(backup, S_IFDIR) && removed(backup)) ++count;
        return count;
    } catch (...) {
        // Someone is updating, or nothing can be told: the leftovers wait for a later start.
        return 0;
    }
}

}  // namespace zel
