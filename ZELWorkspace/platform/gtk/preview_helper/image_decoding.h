#pragma once
// Images for the preview, decoded in the drawing helper at a size that fits the box the window asked for: a
// PNG is read row by row and averaged down as it goes, whatever its own size; other formats are decoded by
// their loader at the size asked for, and refused when the loader would first have to decode more than a fixed
// number of pixels whole. What a loader does before it tells the size is bounded by the helper's own limits.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zel::preview {

// The most pixels an image is decoded whole before it is scaled down, for formats that cannot decode smaller
// (a JPEG decodes at an eighth of its size directly, so it may be 64 times larger).
inline constexpr long long largestDecodedPixels = 4096LL * 4096LL;

// The image in the file open at `fd` (read from its start), scaled to fit within `maxWidth` × `maxHeight` and
// within largestImagePixels, never enlarged; null when it is not an image or cannot be decoded within the
// bounds.
GdkPixbuf* decodePreviewImage(int fd, int maxWidth, int maxHeight);

}  // namespace zel::preview
