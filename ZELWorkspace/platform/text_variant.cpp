/*
 * Wraps a text's buffer as a GLib string value without copying it, and works out where a large
 * text can be cut between characters.
 */
#include "platform/text_variant.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cstdlib>

namespace zel {

GVariant* stringVariant(json::Text text)
{
    const bool trusted = text.asciiWithoutNul() || utf8::isAsciiWithoutNul(text.view());
    // Read before release gives the buffer up.
    const std::size_t size = text.size();
    char* held = text.release();
    if (!held)
        return nullptr;  // a text moved from
    // The extra byte is the closing NUL, which a serialized GVariant string includes.
    GBytes* bytes = g_bytes_new_with_free_func(held, size + 1, [](gpointer buffer) { std::free(buffer); }, held);
    GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, trusted);
    g_bytes_unref(bytes);
    if (!trusted && !g_variant_is_normal_form(variant)) {
        // Sinking the floating reference first lets the unref destroy the variant.
        g_variant_unref(g_variant_ref_sink(variant));
        return nullptr;
    }
    return variant;
}

std::vector<std::size_t> sliceEnds(std::string_view text)
{
    if (text.size() < slicedFrom)
        return {text.size()};
    std::vector<std::size_t> ends;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.size(), start + sliceBytes);
        // The second condition keeps every slice at least one byte long, so the loop advances even
        // through a run of continuation bytes.
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        ends.push_back(end);
        start = end;
    }
    return ends;
}

}  // namespace zel
