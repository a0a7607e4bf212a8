#include "platform/page_origin.h"

#include "platform/file_descriptor.h"

#include <glib.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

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

namespace {

// The parts of a name inside the page folder, or nothing when one is empty, "." or "..".
std::optional<std::vector<std::string_view>> nameParts(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The path the kernel holds for an open descriptor (links resolved, as the file was reached), or nothing.
std::optional<std::string> openedPath(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

}  // namespace

std::optional<std::string> pageFileName(std::string_view addressPath) {
    if (addressPath.empty() || addressPath.front() != '/') return std::nullopt;
    const std::string encoded(addressPath.substr(1));
    // An encoded slash would hide a separator from the check below; glib refuses an encoded NUL itself.
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), "/");
    if (!decoded) return std::nullopt;
    std::string name(decoded);
    g_free(decoded);
    if (!nameParts(name)) return std::nullopt;
    return name;
}

files::ReadResult readPageFile(const std::filesystem::path& folder, std::string_view name) {
    files::ReadResult result;
    auto unreadable = [&result](int error) {
        result.status = files::ReadResult::Status::unreadable;
        result.error = std::error_code(error, std::generic_category());
        result.bytes.clear();
        return result;
    };
    auto failed = [&](int error) { return error == ENOENT ? result : unreadable(error); };

    const auto parts = nameParts(name);
    if (!parts) return unreadable(EINVAL);
    // The folder is the program's own choice and is reached as it is named; below it nothing is a link.
    files::FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return failed(errno);
    files::FileDescriptor below;
    int at = root.get();
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string part((*parts)[i]);
        files::FileDescriptor next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // A link where a folder is named is refused as one (the kernel tells only that it is no folder).
            const int error = errno;
            struct stat link {};
            if (error == ENOTDIR && ::fstatat(at, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                return unreadable(ELOOP);
            return failed(error);
        }
        below = std::move(next);
        at = below.get();
    }
    // Non-blocking: a FIFO opens at once (and is refused below) instead of waiting for a writer.
    const std::string last(parts->back());
    files::FileDescriptor file(::openat(at, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return failed(errno);

    // What was opened is what is checked and read: the name is not looked up again.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable(errno);
    if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
    if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);
    if (info.st_nlink != 1) return unreadable(EMLINK);  // a hard link may be a file from elsewhere
    if (static_cast<std::uint64_t>(info.st_size) > largestPageFile) return unreadable(EFBIG);
    // A folder on the way may have been moved out of the page folder while the parts were opened.
    const auto rootPath = openedPath(root.get());
    const auto filePath = openedPath(file.get());
    if (!rootPath || !filePath) return unreadable(EXDEV);
    const std::string prefix = *rootPath + (rootPath->ends_with('/') ? "" : "/");
    if (!filePath->starts_with(prefix)) return unreadable(EXDEV);

    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    try {
        // The file may grow while it is read: the read stops once it is past the limit.
        files::readChunks(file.get(), folder / std::string(name), largestPageFile,
                          [&result](std::string_view piece) { result.bytes.append(piece); });
    } catch (const std::system_error& error) {
        return unreadable(error.code().value());
    }
    if (result.bytes.size() > largestPageFile) return unreadable(EFBIG);
    result.status = files::ReadResult::Status::ok;
    return result;
}

}  // namespace zel
