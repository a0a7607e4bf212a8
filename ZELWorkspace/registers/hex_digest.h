#pragma once
// The hex digest: the SHA-256 of some bytes written as 64 lower-case hexadecimal characters.

#include <string>
#include <string_view>

namespace zel::registers {

// Throws std::runtime_error when the platform's SHA-256 is unavailable.
std::string lowercaseHexDigest(std::string_view bytes);

}  // namespace zel::registers
