#pragma once
// What an update cut short leaves behind (the program or its relaunch script killed, the machine switched off):
// its package in the temporary folder, its work folders beside the bundle, a backup of the old bundle.

#include <cstddef>
#include <filesystem>

namespace zel {

// Removes those leftovers at start-up, when no copy of the program is updating (no one holds `updatingLock`,
// which this takes exclusively meanwhile): packages (and work folders, where earlier versions made them) in
// `temporaryFolder`, and work folders and the backup beside `bundle` (the running bundle, which must stand).
// Only the updater's own names, only this user's regular files and folders (never a link by such a name);
// failures are ignored. Gives how many were removed.
std::size_t removeUpdateLeftovers(const std::filesystem::path& bundle, const std::filesystem::path& temporaryFolder,
                                  const std::filesystem::path& updatingLock) noexcept;

}  // namespace zel
