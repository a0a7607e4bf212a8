/*
 * Turns bytes into padded Base64 text and back, three bytes against four characters of six bits
 * each. Encoding indexes the alphabet directly; decoding uses a reverse table built from that same
 * alphabet at compile time, so the two cannot disagree. Decoding gives nothing at the first
 * character it cannot accept, never a partial result.
 */
#include "common/base64.h"

#include <array>

namespace zel::common::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t invalid = -1;

// Holds an entry for each of the 256 byte values, so a lookup by unsigned char needs no range
// check.
constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto values = makeValues();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += alphabet[n >> 6 & 63];
        text += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: 0x4D gives the indexes 19 and 16, so "TQ==".
        const std::uint32_t n = bytes[i] << 16;
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8;
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += alphabet[n >> 6 & 63];
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters by now, so the one before the last
    // exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view body = text.substr(0, text.size() - padding);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : body) {
        const std::int8_t value = values[static_cast<unsigned char>(c)];
        if (value == invalid) return std::nullopt;  // "=" inside the text lands here too
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // The last group holds 2 or 3 characters before its padding.
    if (count == 2) {
        // Two characters carry 12 bits, the low 4 of them filler: "TQ" is 19 << 6 | 16 = 1232, and
        // 1232 >> 4 is 77, or 0x4D.
        bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        // Three characters carry 18 bits: two bytes, then 2 bits of filler.
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

}  // namespace zel::common::base64
