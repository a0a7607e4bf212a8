#pragma once
// The names of what an update makes on disk, so that the updater, its relaunch script and the start-up sweep
// of leftovers agree on them, and the sweep touches nothing else.

#include <filesystem>
#include <string>
#include <string_view>

namespace zel {

// The downloaded package, in the temporary folder: "zel-pkg-" + a record id + ".zip".
std::string newPackageName();
bool isPackageName(std::string_view name);

// The work folder beside the bundle, holding the unpacked release and the relaunch script: "zel-update-" + a
// record id.
std::string newWorkFolderName();
bool isWorkFolderName(std::string_view name);

// The old bundle while the relaunch script swaps the two the two-rename way: the bundle's path + this.
inline constexpr std::string_view backupSuffix = ".zel-update-bak";
std::filesystem::path backupOf(const std::filesystem::path& bundle);

// The program's own tool that exchanges two folders in one step, beside the executable in every bundle.
inline constexpr std::string_view exchangeToolName = "zel-exchange";
// What the tool's exit status 3 says: this file system cannot exchange two folders (nothing was changed).
inline constexpr int exchangeUnsupported = 3;

// The lock that every copy of the program, and its relaunch script, holds shared while it updates: in the
// user's runtime folder (the cache folder where there is none), so that it covers every copy of this user.
std::filesystem::path updatingLockFile();

}  // namespace zel
