#pragma once
// The line "diagnostics" writes to standard error for a script error of the page.

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::app {

// The most bytes of the error's text that one line carries (escapes counted as written).
inline constexpr std::size_t largestDiagnosticsText = 64 * 1024;

// "ZEL JavaScript: " followed by the error text and one line feed, always one line: the text can neither end
// the line nor reach the terminal as a control sequence. Every control character (C0, DEL and C1) is written
// as an escape: "\n", "\r" and "\t", the others as "\u001b"; everything else goes through as it is. A text
// longer than largestDiagnosticsText is cut at a character's boundary and ends with "… [N bytes cut]", N the
// bytes of the error text left out.
std::string diagnosticsLine(std::string_view error);

// `prefix` followed by `text` and one line feed, written as diagnosticsLine writes the error text: the one form
// of every line the program writes to standard error about what it was sent.
std::string standardErrorLine(std::string_view prefix, std::string_view text);

}  // namespace zel::app
