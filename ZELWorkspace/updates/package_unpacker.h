#pragma once
// Unpacking a release package (a zip archive) into a fresh folder, refusing anything that could reach
// outside it: names with "..", absolute names, links that lead out of their top folder, writing through a
// link, devices and other special files, hard links, and more data or entries than the limits allow.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zel {

struct UnpackLimits {
    std::uint64_t maxTotalBytes = 2ull << 30;  // all file contents together, counted as they are written
    std::size_t maxEntries = 100'000;
    std::size_t maxNameBytes = 1024;
};

// Unpacks `archive` into the existing, empty `folder`. Files keep only their execute permission (0755 or
// 0644), folders are 0755. Any refusal or failure throws UpdateError(unpackFailed); what was written so far
// stays in the folder for the caller to remove.
void unpackPackage(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   const UnpackLimits& limits = {});

}  // namespace zel
