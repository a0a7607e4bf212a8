#include "platform/content_types.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace zel {
namespace {

template <class T>
using GFreePtr = std::unique_ptr<T, decltype(&g_free)>;

// Types that run code when opened: programs, scripts, launchers and packages. A type counts when it is one of
// these or any type the desktop derives from one (every script type derives from application/x-executable).
constexpr const char* codeTypes[] = {
    "application/x-executable",        "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript",       "application/x-desktop",        "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable", "application/x-msdownload", "application/x-msi",
    "application/x-ms-shortcut",       "application/x-bat",            "application/x-java-archive",
    "application/x-java-jnlp-file",    "application/x-python-code",    "application/x-python-bytecode",
    "text/x-python",                   "text/x-python3",               "application/x-perl",
    "text/x-perl",                     "application/x-ruby",           "application/x-php",
    "text/x-php",                      "text/vbscript",                "application/x-vbscript",
    "text/x-csh",                      "application/x-csh",            "application/vnd.appimage",
    "application/x-iso9660-appimage",  "application/vnd.flatpak.ref",  "application/vnd.flatpak.repo",
    "application/x-flatpak",           "application/vnd.snap",         "application/x-deb",
    "application/vnd.debian.binary-package", "application/x-rpm",      "application/x-sh",
    "text/x-sh",
};

// Names that run code on some desktop although this system's type database may not know them (it then types
// them by content, often as plain text or unknown data).
constexpr const char* codeExtensions[] = {
    "bat", "cmd", "com", "scr", "pif", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "hta",
    "msc", "lnk", "ksh", "zsh", "fish", "command", "run", "applescript", "scpt",
};

// Programs that run what they are handed: interpreters, package installers and launchers. A desktop whose
// default application for a type is one of these runs every file of that type.
constexpr const char* codeRunners[] = {
    // interpreters and runtimes
    "sh", "bash", "dash", "zsh", "ksh", "mksh", "csh", "tcsh", "fish", "python", "pypy", "perl", "ruby", "irb",
    "php", "php-cgi", "node", "nodejs", "deno", "bun", "gjs", "java", "javaws", "jexec", "mono", "dotnet", "wine",
    "wine-stable", "wine-development", "wineconsole", "wscript", "cscript", "pwsh", "powershell", "lua",
    "luajit", "tclsh", "wish", "rscript", "osascript", "awk", "gawk", "mawk", "guile", "racket", "sbcl", "erl",
    "escript", "env",
    // package installers
    "dpkg", "apt", "apt-get", "gdebi", "gdebi-gtk", "gdebi-kde", "apturl", "qapt-deb-installer", "gnome-software",
    "plasma-discover", "snap-store", "pkcon", "apper", "mintinstall", "rpm", "dnf", "yum", "zypper", "alien",
    "pamac-installer", "appimagelauncher", "appimagelauncherd", "gearlever",
    // launchers
    "gtk-launch", "gio", "dex", "exo-open", "kioclient", "kioclient5", "kde-open", "kde-open5", "run-parts",
    "xterm", "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
};

// Front ends that run an application or install a package, told apart by their first argument.
bool installsByArgument(const std::string& program, char** argv) {
    if (program != "flatpak" && program != "snap") return false;
    for (int i = 1; argv[i]; ++i) {
        const std::string argument(argv[i]);
        if (argument == "run") return false;
        if (argument == "install") return true;
    }
    return false;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "python3.11" and "wine64" are "python" and "wine".
std::string withoutVersion(std::string name) {
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    if (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}

bool isCodeRunner(const std::string& program) {
    const std::string name = lowerCase(program);
    const std::string bare = withoutVersion(name);
    return std::any_of(std::begin(codeRunners), std::end(codeRunners),
                       [&](const char* runner) { return name == runner || bare == runner; });
}

// True when this desktop opens files of `type` with something that runs them.
bool defaultHandlerRunsCode(const gchar* type) {
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> handler(g_app_info_get_default_for_type(type, FALSE),
                                                                 &g_object_unref);
    if (!handler) return false;
    if (G_IS_DESKTOP_APP_INFO(handler.get())) {
        const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(handler.get()));
        if (categories && (";" + std::string(categories) + ";").find(";PackageManager;") != std::string::npos)
            return true;
    }
    const char* commandLine = g_app_info_get_commandline(handler.get());
    gchar** argv = nullptr;
    if (!commandLine || !g_shell_parse_argv(commandLine, nullptr, &argv, nullptr)) return false;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> held(argv, &g_strfreev);
    if (!argv[0]) return false;
    const auto programAt = [&](int index) { return std::string(GFreePtr<gchar>(g_path_get_basename(argv[index]), &g_free).get()); };
    // "env NAME=value program …" runs the program.
    int first = 0;
    while (argv[first + 1] && (programAt(first) == "env" || std::string(argv[first]).find('=') != std::string::npos))
        ++first;
    const std::string program = programAt(first);
    return isCodeRunner(program) || installsByArgument(program, argv + first);
}

bool runsCode(const gchar* type) {
    if (!type) return false;
    for (const char* candidate : codeTypes) {
        if (g_content_type_is_a(type, candidate)) return true;
    }
    return defaultHandlerRunsCode(type);
}

bool hasCodeExtension(std::string_view fileName) {
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = lowerCase(std::string(fileName.substr(dot + 1)));
    return std::any_of(std::begin(codeExtensions), std::end(codeExtensions),
                       [&](const char* known) { return extension == known; });
}

}  // namespace

bool runsCodeWhenOpened(std::string_view fileName, std::string_view bytes) {
    // A text starting with "#!" runs as a script whatever its name says.
    if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') return true;
    if (hasCodeExtension(fileName)) return true;
    const std::string name(fileName);
    const auto sample = static_cast<gsize>(std::min<std::size_t>(bytes.size(), 4096));
    const auto* data = reinterpret_cast<const guchar*>(bytes.data());
    // The desktop goes by the name when the name is certain and by the content otherwise: both are asked.
    gboolean uncertain = FALSE;
    GFreePtr<gchar> byBoth(g_content_type_guess(name.c_str(), data, sample, &uncertain), &g_free);
    GFreePtr<gchar> byName(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain), &g_free);
    GFreePtr<gchar> byContent(g_content_type_guess(nullptr, data, sample, &uncertain), &g_free);
    return runsCode(byBoth.get()) || runsCode(byName.get()) || runsCode(byContent.get());
}

}  // namespace zel
