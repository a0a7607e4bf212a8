/*
 * Trims and folds Unicode white space in UTF-8 text. trimmed and collapsedWhiteSpace share one
 * walk over the code points and copy whole byte ranges from it, so no sequence is split.
 */
#include "common/trimmed_text.h"

#include "common/json_reads.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zel::common {
namespace {

// Calls visit(start, end, isSpace) for every code point of text, by byte offsets. An ill-formed byte is
// one code point that is not white space.
template <class Visit>
void forEachCodePoint(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative c, which must not reach the white
        // space test.
        visit(static_cast<std::size_t>(start), static_cast<std::size_t>(i), c >= 0 && u_isUWhiteSpace(c));
    }
}

}  // namespace

std::string trimmed(std::string_view text)
{
    // text.size() marks "nothing found yet"; no code point can start there, so it cannot be
    // mistaken for a real offset.
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachCodePoint(text, [&](std::size_t start, std::size_t end, bool space) {
        if (space)
            return;
        if (first == text.size())
            first = start;
        last = end;
    });
    if (first == text.size())
        return {};
    return std::string(text.substr(first, last - first));
}

std::string trimmedText(const json::object& payload, std::string_view key)
{
    return trimmed(textOrEmpty(payload, key));
}

std::string collapsedWhiteSpace(std::string_view text)
{
    std::string out;
    // Enough for any result, since a run of white space of at least one byte shrinks to one blank.
    out.reserve(text.size());
    bool pendingBlank = false;
    forEachCodePoint(text, [&](std::size_t start, std::size_t end, bool space) {
        if (space) {
            // A blank is only noted here and written before the next visible character, so a
            // trailing run vanishes; a leading run is dropped because out is still empty. "  a \t
            // b " gives "a b".
            pendingBlank = !out.empty();
            return;
        }
        if (pendingBlank)
            out.push_back(' ');
        pendingBlank = false;
        out.append(text.substr(start, end - start));
    });
    return out;
}

}  // namespace zel::common
