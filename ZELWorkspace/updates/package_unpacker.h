#pragma once
// Unpacking a release package (a zip archive) into a fresh folder, refusing anything that could reach
// outside it: names with "..", absolute names, links that lead out of their top folder (read through the
// links around them, as the system reads them), writing through a link, devices and other special files, hard
// links, and more disk, entries, depth or link work than the limits allow. Entry names and link targets are
// taken as UTF-8, whatever the locale of the process.

#include "updates/app_release.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace zel {

struct UnpackLimits {
    // What everything made takes on disk, counted as it is made: each folder, file and link one 4 KiB block at
    // least, a file's contents in whole blocks. By default twice the largest package allowed.
    std::uint64_t maxTotalBytes = 2 * static_cast<std::uint64_t>(AppRelease::maxSize);
    // Entries of the archive, and the folders made on the way to them that no entry names. An archive whose
    // central directory could hold more records than this is refused before any of it is read.
    std::size_t maxEntries = 100'000;
    std::size_t maxNameBytes = 1024;
    // Folders an entry may stand under (a release nests a dozen or so).
    std::size_t maxDepth = 64;
    std::size_t maxLinkTargetBytes = 1024;
    // Parts of link targets read to find where the package's links lead, all links together. Each target is
    // read once, however many links lead through it.
    std::size_t maxLinkSteps = 1'000'000;
};

// What a package of `packageSize` bytes may unpack to: ten times its size (at least 1 MiB, since its folders
// and files take whole blocks), within the default limit. A release compresses by far less; a package that
// expands more is built to fill the disk.
std::uint64_t unpackedBytesAllowed(std::uint64_t packageSize);

// Unpacks `archive` into the existing, empty `folder`, and flushes every file and folder made to disk. Files
// keep only their execute permission (0755 or 0644), folders are 0755. Stops when `stop` is requested. Any
// refusal, failure or stop throws UpdateError(unpackFailed); what was written so far stays in the folder for
// the caller to remove.
void unpackPackage(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   const UnpackLimits& limits = {}, std::stop_token stop = {});

}  // namespace zel
