#pragma once
// A JSON text as a GLib string variant, over the text's own buffer.

#include "platform/json.h"

#include <glib.h>

namespace zel {

// The text as a floating GVariant string ("s") that takes the text's buffer, closing NUL included, without a
// copy and frees it with itself; nothing when the text is not UTF-8 without a NUL inside, as a GVariant string
// must be. The writer's ASCII text is that by construction and is not looked at again; any other text is looked
// at eight bytes a step, and only text past ASCII is left to GLib's own, far slower UTF-8 check.
GVariant* stringVariant(json::Text text);

}  // namespace zel
