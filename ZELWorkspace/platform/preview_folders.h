#pragma once
// The temporary folders that hold a file while a preview window shows it: named by the preview's kind and a new
// id, removed by the window when it closes, and swept at the next start when a run ended without closing it.

#include <filesystem>
#include <string_view>

namespace zel {

inline constexpr std::string_view legalPreviewPrefix = "ZEL-Legal-";
inline constexpr std::string_view serverPreviewPrefix = "ZEL-Remote-";
inline constexpr std::string_view crmPreviewPrefix = "ZEL-CRM-";

// Removes, directly inside `temporaryFolder`, the preview folders a previous run left behind: folders (not links)
// of this user whose name is one of the prefixes followed by a record id. Nothing else is touched; failures are
// ignored. Gives how many were removed.
std::size_t removeLeftoverPreviewFolders(const std::filesystem::path& temporaryFolder) noexcept;

}  // namespace zel
