#include "platform/gtk/preview_text.h"

#include <glib.h>

namespace zel::gtk {

std::string boundedPreviewText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + text.size() / 64);
    std::size_t weight = 0;        // of the piece so far
    std::size_t lastSpace = std::string::npos;  // in `shown`, after the last space of the piece
    std::size_t weightAfterSpace = 0;           // of the piece from there on
    // Bytes after a break in the middle of the piece move once, so the work stays proportional to the text.
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        const char* next = g_utf8_find_next_char(at, end);
        if (!next) next = end;
        const gunichar character = g_utf8_get_char(at);
        if (character == '\n') {
            shown.append(at, next);
            weight = weightAfterSpace = 0;
            lastSpace = std::string::npos;
            at = next;
            continue;
        }
        const std::size_t cost = g_unichar_ismark(character) ? 4 : 1;
        if (weight + cost > largestPieceWeight) {
            // Break at the last space when it leaves the new piece no more than a quarter full.
            if (lastSpace != std::string::npos && weightAfterSpace <= largestPieceWeight / 4) {
                shown.insert(lastSpace, 1, '\n');
                weight = weightAfterSpace;
            } else {
                shown.push_back('\n');
                weight = 0;
            }
            lastSpace = std::string::npos;
            weightAfterSpace = 0;
        }
        shown.append(at, next);
        weight += cost;
        weightAfterSpace += cost;
        if (character == ' ' || character == '\t') {
            lastSpace = shown.size();
            weightAfterSpace = 0;
        }
        at = next;
    }
    return shown;
}

}  // namespace zel::gtk
