#pragma once
// File names that come from outside (the page, the server, a stored display name, a picked file) made safe to
// create and fit to show.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zel::common {

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t largestFileNameBytes = 255;

// The last non-empty path component of `name` ("reports/2024/plan.pdf" gives "plan.pdf", "reports/2024/" gives
// "2024"), converted to UTF-8 when it is not, and cut to 255 bytes on a character boundary keeping its
// extension; `fallback` when that component could leave the folder it is written to, or fool a terminal or the
// eye: empty, ".", "..", or holding a C0 or C1 control character, DEL, a line or paragraph separator (U+2028,
// U+2029) or a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
std::string safeFileName(std::string_view name, std::string_view fallback);

// The name of a local file as the user sees it and as the program stores or answers it: its last non-empty
// component in UTF-8 (bytes that are not are shown as the desktop shows them), at most 255 bytes.
std::string displayFileName(const std::filesystem::path& file);

// `name` cut to at most `limit` bytes without splitting a character, the extension (from the last ".", when
// the name has a stem before it and the extension fits) kept whole.
std::string fittedFileName(std::string_view name, std::size_t limit = largestFileNameBytes);

}  // namespace zel::common
