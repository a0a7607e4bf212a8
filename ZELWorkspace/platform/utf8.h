#pragma once
// The byte tests of text shared by the JSON reader and writer and the web view.

#include <cstddef>
#include <string_view>

namespace zel::utf8 {

// Length of the well-formed UTF-8 sequence that starts with the non-ASCII byte at p (overlong forms,
// surrogates and code points past U+10FFFF are not well formed), or 0.
inline std::size_t sequenceLength(const unsigned char* p, const unsigned char* end) noexcept
{
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// Whether every byte is ASCII other than NUL (0x01 to 0x7F), looked at eight bytes a step.
bool isAsciiWithoutNul(std::string_view text) noexcept;

// Whether the text is well-formed UTF-8 by the rules of sequenceLength; runs of ASCII are passed 64 bytes a step
// (eight where SSE2 is not to be had).
bool isWellFormed(std::string_view text) noexcept;

}  // namespace zel::utf8
