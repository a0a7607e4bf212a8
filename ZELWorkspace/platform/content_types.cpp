#include "platform/content_types.h"

#include <gio/gio.h>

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

}  // namespace

bool runsCodeWhenOpened(std::string_view fileName, std::string_view bytes) {
    const std::string name(fileName);
    gboolean uncertain = FALSE;
    const auto sample = static_cast<gsize>(std::min<std::size_t>(bytes.size(), 4096));
    gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes.data()), sample, &uncertain);
    bool code = false;
    for (const char* candidate : codeTypes) {
        if (type && g_content_type_is_a(type, candidate)) code = true;
    }
    // A text starting with "#!" runs as a script whatever its name says.
    if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') code = true;
    g_free(type);
    return code;
}

}  // namespace zel
