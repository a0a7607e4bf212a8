#pragma once
// The hex digest: the SHA-256 of some bytes written as 64 lower-case hexadecimal characters.

#include <filesystem>
#include <string>
#include <string_view>

namespace zel::common {

// Throws std::runtime_error when the platform's SHA-256 is unavailable.
std::string lowercaseHexDigest(std::string_view bytes);

// The hex digest of a file's bytes, streamed in reads of 1,048,576 bytes so that a file is never held whole.
// Throws std::system_error when the file cannot be opened or read (a FIFO or device in its place fails rather
// than blocks), std::runtime_error when SHA-256 is unavailable.
std::string lowercaseHexDigestOfFile(const std::filesystem::path& file);

}  // namespace zel::common
