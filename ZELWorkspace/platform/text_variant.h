#pragma once
// A JSON text as a GLib string variant, over the text's own buffer.

#include "platform/json.h"

#include <glib.h>

#include <string_view>
#include <vector>

namespace zel {

// The text as a floating GVariant string ("s") that takes the text's buffer, closing NUL included, without a
// copy and frees it with itself; nothing when the text is not UTF-8 without a NUL inside, as a GVariant string
// must be. The writer's ASCII text is that by construction and is not looked at again; any other text is looked
// at eight bytes a step, and only text past ASCII is left to GLib's own, far slower UTF-8 check.
GVariant* stringVariant(json::Text text);

// A text this large goes to the page in slices of about sliceBytes: the web engine copies and converts each
// string it is handed on the main thread, a few milliseconds a megabyte.
inline constexpr std::size_t slicedFrom = 4 * 1024 * 1024;
inline constexpr std::size_t sliceBytes = 2 * 1024 * 1024;

// Where the slices of `text` end, in order, the last at its end: each between two characters (never before a
// continuation byte of UTF-8) and at most sliceBytes after the one before. One slice below slicedFrom.
std::vector<std::size_t> sliceEnds(std::string_view text);

}  // namespace zel
