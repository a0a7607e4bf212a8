/*
 * Measures, cuts and checks text without any shared state, so the functions can be called in any
 * order. Lengths come in two units: grapheme clusters where text is cut or limited for a reader,
 * code points in printableWithin. The path, extension and digit checks work on single bytes, which
 * suits UTF-8 because the bytes of a multi-byte character never equal an ASCII one.
 */
#include "crm/crm_text.h"

#include "common/text_length.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zel::crm {
namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextClose {
    void operator()(UText* text) const { utext_close(text); }
};

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool withinCharacters(std::string_view text, std::size_t max) { return common::withinLength(text, max); }

std::string firstCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count) return std::string(text);  // a character takes at least one byte
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextClose> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorClose> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // ICU calls do nothing once status holds an error, so the single check below covers all three
    // calls.
    if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) throw std::runtime_error("text could not be measured");
    std::int32_t end = 0;
    // Each step moves `end` to the next cluster boundary. For "e", a combining acute accent and
    // "x" (1 + 2 + 1 bytes) with count 1, ubrk_next gives 3 and the accent stays with its letter.
    // A count of 0 gives an empty string.
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::int32_t next = ubrk_next(breaks.get());
        if (next == UBRK_DONE) return std::string(text);
        end = next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));  // UTF-8 text: offsets are bytes
}

bool printableWithin(std::string_view text, std::size_t max) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT itself advances i past the sequence it read, so the loop has no step of its own.
        U8_NEXT(bytes, i, length, c);
        if (c < 0x20 || c == 0x7f || ++count > max) return false;  // an ill-formed sequence reads as negative
    }
    return true;
}

std::string lastPathComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lowercasedExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "x.tar.GZ" goes on to give "gz", while ".profile" and "name." stop here with an empty
    // result.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return extension;
}

bool digitsOnly(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), asciiDigit);
}

bool dateForm(std::string_view text) {
    // The size test must come first: it keeps the indexing and substr calls in range. Only the
    // form counts, so "2024-99-99" passes.
    return text.size() == 10 && text[4] == '-' && text[7] == '-' && digitsOnly(text.substr(0, 4), 4, 4) &&
           digitsOnly(text.substr(5, 2), 2, 2) && digitsOnly(text.substr(8, 2), 2, 2);
}

}  // namespace zel::crm
