/*
 * Builds the updater's file and folder names around fresh record ids and recognises them again by
 * the same prefixes and suffix, so making and checking cannot drift apart.
 */
#include "updates/update_names.h"

#include "common/record_ids.h"

#include <glib.h>

namespace zel {
namespace {

constexpr std::string_view packagePrefix = "zel-pkg-";
constexpr std::string_view packageExtension = ".zip";
constexpr std::string_view workFolderPrefix = "zel-update-";

}  // namespace

std::string newPackageName() {
    return std::string(packagePrefix) + common::newRecordId() + std::string(packageExtension);
}

bool isPackageName(std::string_view name) {
    // The subtraction cannot wrap: the prefix and extension share no overlap, so "zel-pkg-.zip"
    // leaves 12 - 8 - 4 = 0 characters for the id.
    return name.starts_with(packagePrefix) && name.ends_with(packageExtension) &&
           common::isRecordId(name.substr(packagePrefix.size(),
                                          name.size() - packagePrefix.size() - packageExtension.size()));
}

std::string newWorkFolderName() { return std::string(workFolderPrefix) + common::newRecordId(); }

bool isWorkFolderName(std::string_view name) {
    return name.starts_with(workFolderPrefix) && common::isRecordId(name.substr(workFolderPrefix.size()));
}

std::filesystem::path backupOf(const std::filesystem::path& bundle) {
    // Appended as text, not as a path component, to give a sibling: "/opt/A.app" becomes
    // "/opt/A.app.zel-update-bak".
    return bundle.string() + std::string(backupSuffix);
}

std::filesystem::path updatingLockFile() {
    return std::filesystem::path(g_get_user_runtime_dir()) / "zel-updating.lock";
}

}  // namespace zel
