#include "app/diagnostics_line.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zel::app {
namespace {

// The escape for the control character `code`, or an empty text for any other character.
std::string escapeOf(unsigned code) {
    switch (code) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (code >= 0x20 && code != 0x7F && (code < 0x80 || code > 0x9F)) return {};
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "\\u%04x", code);
    return text.data();
}

// How many bytes the character at `at` takes: a C1 control is the two bytes C2 80 to C2 9F; a lead byte counts
// its continuation bytes, so a cut never falls inside a character (a stray byte counts alone).
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size() &&
           (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80)
        ++taken;
    return taken;
}

}  // namespace

std::string diagnosticsLine(std::string_view error) { return standardErrorLine("ZEL JavaScript: ", error); }

std::string standardErrorLine(std::string_view prefix, std::string_view error) {
    std::string line;
    line.reserve(prefix.size() + std::min(error.size(), largestDiagnosticsText) + 32);
    line.append(prefix);
    std::size_t written = 0;  // bytes of the text part of the line
    std::size_t at = 0;
    while (at < error.size()) {
        const std::size_t length = characterLength(error, at);
        // A C0 control or DEL is one byte; a C1 control is C2 followed by 80 to 9F. A stray byte of 80 to 9F is
        // escaped too, since a terminal may read it as a C1 control.
        std::string escape;
        if (length == 1) escape = escapeOf(static_cast<unsigned char>(error[at]));
        else if (length == 2 && error[at] == '\xC2') escape = escapeOf(static_cast<unsigned char>(error[at + 1]));
        const std::size_t size = escape.empty() ? length : escape.size();
        if (written + size > largestDiagnosticsText) break;
        if (escape.empty()) line.append(error.substr(at, length));
        else line.append(escape);
        written += size;
        at += length;
    }
    if (at < error.size()) line += "… [" + std::to_string(error.size() - at) + " bytes cut]";
    line.push_back('\n');
    return line;
}

}  // namespace zel::app
