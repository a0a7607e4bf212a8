#include "platform/page_origin.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace zel {

std::string pageAddress(std::string_view relativeName) {
    std::string address(pageOrigin);
    address += '/';
    const std::string name(relativeName);
    // Slashes stay: they separate the folders of the path.
    gchar* escaped = g_uri_escape_string(name.c_str(), "/", FALSE);
    address += escaped;
    g_free(escaped);
    return address;
}

bool isPageAddress(std::string_view address) {
    // WebKit hands addresses over in canonical form, so a prefix names the scheme, the host and the absence of
    // a port or a user exactly ("zel://page:1/" and "zel://page@elsewhere/" do not match).
    const std::string prefix = std::string(pageOrigin) + '/';
    return address.substr(0, prefix.size()) == prefix;
}

bool isPageOrEmptyDocument(std::string_view address) {
    return address == "about:blank" || address == "about:srcdoc" || isPageAddress(address);
}

std::string_view pageContentType(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},
    }};
    const auto dot = fileName.rfind('.');
    const auto slash = fileName.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

std::optional<std::filesystem::path> pageFile(const std::filesystem::path& folder, std::string_view addressPath) {
    if (addressPath.empty() || addressPath.front() != '/') return std::nullopt;
    const std::string encoded(addressPath.substr(1));
    // An encoded slash would hide a separator from the checks below; glib refuses an encoded NUL itself.
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), "/");
    if (!decoded) return std::nullopt;
    const std::string relative(decoded);
    g_free(decoded);

    std::filesystem::path file = folder;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part(relative.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        file /= std::string(part);
        start = end + 1;
    }

    // Links are followed, and then the file must still lie inside the folder.
    std::error_code error;
    const auto root = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    const auto resolved = std::filesystem::canonical(file, error);
    if (error) return std::nullopt;
    const std::string rootText = root.string() + (root.string().ends_with('/') ? "" : "/");
    if (!resolved.string().starts_with(rootText)) return std::nullopt;
    const auto status = std::filesystem::status(resolved, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(resolved, error);
    if (error || size > largestPageFile) return std::nullopt;
    return resolved;
}

}  // namespace zel
