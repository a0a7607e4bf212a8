#include "common/file_names.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace zel::common {
namespace {

std::string_view lastComponent(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    const auto slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The bytes of `text` up to `limit`, backed off to the start of a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Valid UTF-8 as it is; anything else as the desktop would show the file's name.
std::string inUtf8(std::string_view component) {
    if (g_utf8_validate(component.data(), static_cast<gssize>(component.size()), nullptr)) return std::string(component);
    const std::string bytes(component);
    std::unique_ptr<gchar, decltype(&g_free)> shown(g_filename_display_basename(bytes.c_str()), &g_free);
    return shown ? std::string(shown.get()) : std::string();
}

// Characters that change how the rest of a name is read or shown: C0 and C1 controls and DEL, the line and
// paragraph separators, and the bidirectional controls (marks, embeddings, overrides, isolates), with which
// "factura\u202Efdp.sh" shows as "facturahs.pdf".
bool isFoolingCharacter(gunichar c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool holdsFoolingCharacter(const std::string& text) {  // valid UTF-8
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end; at = g_utf8_next_char(at))
        if (isFoolingCharacter(g_utf8_get_char(at))) return true;  // a NUL is a C0 control too
    return false;
}

}  // namespace

std::string fittedFileName(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    const auto dot = name.find_last_of('.');
    const bool keepsExtension = dot != std::string_view::npos && dot > 0 && name.size() - dot < limit / 2;
    if (!keepsExtension) return std::string(cutAtCharacter(name, limit));
    const std::string_view extension = name.substr(dot);
    return std::string(cutAtCharacter(name.substr(0, dot), limit - extension.size())) + std::string(extension);
}

std::string safeFileName(std::string_view name, std::string_view fallback) {
    // A name that is not UTF-8 holds no "/" once converted, so the component is taken first. A NUL would end
    // the conversion early, so it is refused before.
    const std::string_view component = lastComponent(name);
    if (component.find('\0') != std::string_view::npos) return std::string(fallback);
    const std::string last = inUtf8(component);
    const bool unusable = last.empty() || last == "." || last == ".." || holdsFoolingCharacter(last);
    return unusable ? std::string(fallback) : fittedFileName(last);
}

std::string displayFileName(const std::filesystem::path& file) {
    const std::string component(lastComponent(file.native()));
    return fittedFileName(inUtf8(component));
}

}  // namespace zel::common
