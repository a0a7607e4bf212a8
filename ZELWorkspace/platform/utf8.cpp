#include "platform/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Where the next byte past ASCII is, at or after p (end when there is none). The bytes are looked at 64 a step
// with SSE2, which x86-64 always has, or eight a step in words elsewhere.
const unsigned char* nextPastAscii(const unsigned char* p, const unsigned char* end) noexcept
{
#if defined(__SSE2__)
    for (; end - p >= 64; p += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0)
            continue;
        // The high bits of the four vectors, in memory order.
        const std::uint64_t marks = std::uint64_t(unsigned(_mm_movemask_epi8(a))) |
                                    std::uint64_t(unsigned(_mm_movemask_epi8(b))) << 16 |
                                    std::uint64_t(unsigned(_mm_movemask_epi8(c))) << 32 |
                                    std::uint64_t(unsigned(_mm_movemask_epi8(d))) << 48;
        return p + std::countr_zero(marks);
    }
#endif
    for (; end - p >= 8; p += 8)
        if (const std::uint64_t high = load(p) & highs)
            return p + firstMarked(high);
    while (p < end && *p < 0x80)
        ++p;
    return p;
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
    while ((p = nextPastAscii(p, end)) < end) {
        const std::size_t length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

}  // namespace zel::utf8
