#pragma once
// Images for the preview window, decoded at a size that fits it: the dimensions are read first, and no image is
// ever decoded whole beyond a fixed number of pixels, however large it says it is.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <filesystem>

namespace zel::gtk {

// The most pixels a preview image is decoded to (2048 × 2048).
inline constexpr long long largestPreviewPixels = 2048LL * 2048LL;
// The most pixels an image is decoded whole before it is scaled down, for formats that cannot decode smaller.
inline constexpr long long largestDecodedPixels = 4096LL * 4096LL;

// True when the file is an image that the preview can show (its dimensions could be read).
bool isPreviewImage(const std::filesystem::path& file);

// The image scaled to fit within `maxWidth` × `maxHeight` and within largestPreviewPixels, never enlarged; null
// when it cannot be decoded within the bounds (or `cancellable` fired). Safe to run on a worker thread.
GdkPixbuf* decodePreviewImage(const std::filesystem::path& file, int maxWidth, int maxHeight,
                              GCancellable* cancellable = nullptr);

}  // namespace zel::gtk
