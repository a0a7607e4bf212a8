#include "platform/utf8.h"

#include <bit>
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

// The place of the first byte, in memory order, whose high bit a mask of high bits holds.
int firstMarked(std::uint64_t mask) noexcept
{
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(mask) / 8;
    else
        return std::countl_zero(mask) / 8;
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
    while (end - p >= 16) {
        const std::uint64_t a = load(p) & highs;
        const std::uint64_t b = load(p + 8) & highs;
        if ((a | b) == 0) {
            p += 16;
            continue;
        }
        // Straight to the first byte past ASCII.
        p += a ? firstMarked(a) : 8 + firstMarked(b);
        const std::size_t length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    for (; p < end; ++p) {
        if (*p < 0x80)
            continue;
        const std::size_t length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length - 1;
    }
    return true;
}

}  // namespace zel::utf8
