#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace zel::utf8 {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highs = 0x8080808080808080;

std::uint64_t load(const unsigned char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

}  // namespace

bool isAsciiWithoutNul(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // A byte from 0x80 up sets its own high bit; a NUL sets it in (word - ones), borrowing from the bytes
    // above it, which only matters when the word is refused anyway.
    std::uint64_t outside = 0;
    for (; end - p >= 32; p += 32) {
        const std::uint64_t a = load(p), b = load(p + 8), c = load(p + 16), d = load(p + 24);
        outside |= ((a - ones) | a | (b - ones) | b | (c - ones) | c | (d - ones) | d) & highs;
        if (outside)
            return false;
    }
    for (; p < end; ++p)
        if (*p == 0 || *p >= 0x80)
            return false;
    return true;
}

bool isWellFormed(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 16 && ((load(p) | load(p + 8)) & highs) == 0) {
            p += 16;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

}  // namespace zel::utf8
