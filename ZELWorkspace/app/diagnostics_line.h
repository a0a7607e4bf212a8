#pragma once
// The line "diagnostics" writes to standard error for a script error of the page.

#include <string>
#include <string_view>

namespace zel::app {

// "ZEL JavaScript: " followed by the whole error text and a line feed. A NUL inside the text is written as
// "\u0000", so nothing after it is lost by whatever reads the line as a C string.
std::string diagnosticsLine(std::string_view error);

}  // namespace zel::app
