#include "platform/content_types.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>

namespace zel {
namespace {

constexpr const char* codeTypes[] = {
    "application/x-executable",        "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript",       "application/x-desktop",        "application/x-ms-dos-executable",
    "application/x-msdownload",        "application/x-msi",            "application/x-java-archive",
    "application/x-python-code",       "text/x-python",                "text/x-python3",
    "application/x-perl",              "text/x-perl",                  "application/x-ruby",
    "text/x-csh",                      "application/x-csh",            "application/vnd.appimage",
    "application/x-iso9660-appimage",  "application/vnd.flatpak.ref",  "application/x-flatpak",
    "application/x-deb",               "application/vnd.debian.binary-package", "application/x-rpm",
    "application/x-sh",                "text/x-sh",
};

bool isCodeType(const gchar* type) {
    if (!type) return false;
    for (const char* candidate : codeTypes) {
        if (g_content_type_is_a(type, candidate)) return true;
    }
    return false;
}

}  // namespace

bool runsCodeWhenOpened(std::string_view fileName, std::string_view bytes) {
    // A text starting with "#!" runs as a script whatever its name says.
    if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') return true;
    const std::string name(fileName);
    const auto sample = static_cast<gsize>(std::min<std::size_t>(bytes.size(), 4096));
    const auto* data = reinterpret_cast<const guchar*>(bytes.data());
    // The desktop goes by the name when the name is certain and by the content otherwise: both are asked.
    gboolean uncertain = FALSE;
    std::unique_ptr<gchar, decltype(&g_free)> byBoth(g_content_type_guess(name.c_str(), data, sample, &uncertain), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> byName(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> byContent(g_content_type_guess(nullptr, data, sample, &uncertain), &g_free);
    return isCodeType(byBoth.get()) || isCodeType(byName.get()) || isCodeType(byContent.get());
}

}  // namespace zel
