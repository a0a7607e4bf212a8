#include "app/diagnostics_line.h"

namespace zel::app {

std::string diagnosticsLine(std::string_view error) {
    constexpr std::string_view prefix = "ZEL JavaScript: ";
    std::string line;
    line.reserve(prefix.size() + error.size() + 1);
    line.append(prefix);
    for (const char c : error) {
        if (c == '\0') {
            line.append("\\u0000");
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}

}  // namespace zel::app
