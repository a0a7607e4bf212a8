#pragma once
// Standard Base64 as the account files hold it: the standard alphabet, "=" padding required, nothing else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::common::base64 {

// The standard form of `bytes`, padded, without line breaks.
std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of a strict standard Base64 text, or nothing when the text holds any character outside the
// alphabet (white space and line breaks included), lacks its padding or has "=" anywhere but at the end.
// The empty text is the empty byte string.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zel::common::base64
