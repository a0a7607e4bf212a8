#pragma once
// Unpacking a release package (a zip archive) into a fresh folder, refusing anything that could reach
// outside it: names with "..", absolute names, links that lead out of their top folder (read through the
// links around them, as the system reads them), writing through a link, devices and other special files, hard links, and more data or entries than the limits allow.

#include "updates/app_release.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zel {

struct UnpackLimits {
    // All file contents together, counted as they are written: by default twice the largest package allowed.
    std::uint64_t maxTotalBytes = 2 * static_cast<std::uint64_t>(AppRelease::maxSize);
    std::size_t maxEntries = 100'000;
    std::size_t maxNameBytes = 1024;
};

// What a package of `packageSize` bytes may unpack to: ten times its size, within the default limit. A release
// compresses by far less; a package that expands more is built to fill the disk.
std::uint64_t unpackedBytesAllowed(std::uint64_t packageSize);

// Unpacks `archive` into the existing, empty `folder`. Files keep only their execute permission (0755 or
// 0644), folders are 0755. Any refusal or failure throws UpdateError(unpackFailed); what was written so far
// stays in the folder for the caller to remove.
void unpackPackage(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   const UnpackLimits& limits = {});

}  // namespace zel
