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
    // A name that is not UTF-8 holds no "/" once converted, so the component is taken first.
    const std::string last = inUtf8(lastComponent(name));
    const bool unusable = last.empty() || last == "." || last == ".." ||
                          std::any_of(last.begin(), last.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return unusable ? std::string(fallback) : fittedFileName(last);
}

std::string displayFileName(const std::filesystem::path& file) {
    const std::string component(lastComponent(file.native()));
    return fittedFileName(inUtf8(component));
}

}  // namespace zel::common
