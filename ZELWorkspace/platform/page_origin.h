#pragma once
// The page's own origin: the program serves its page folder under an address scheme of its own, so the page
// is an ordinary origin (its script errors keep their messages) that nothing outside the folder can join.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

inline constexpr std::string_view pageScheme = "zel";
// Every address of the page folder starts with this: "zel://page/" followed by a path inside the folder.
inline constexpr std::string_view pageOrigin = "zel://page";

// The address of a file of the page folder, given its name relative to the folder ("index.html").
std::string pageAddress(std::string_view relativeName);

// True when an address belongs to the page's origin (scheme, host and no port or user).
bool isPageAddress(std::string_view address);

// True for the documents the page may load itself or in its frames: its own origin and the empty documents
// "about:blank" and "about:srcdoc", which carry no content from elsewhere.
bool isPageOrEmptyDocument(std::string_view address);

// The content type the page folder serves a file name with ("text/html; charset=utf-8" for "index.html");
// "application/octet-stream" for names it does not know.
std::string_view pageContentType(std::string_view fileName);

// The largest file the page folder serves.
inline constexpr std::uintmax_t largestPageFile = 64u * 1024 * 1024;

// The regular file of `folder` that the path of a page address names (still percent-encoded, as in
// "/images/a%20b.png"), or nothing when it names none: a missing file, an encoded slash or NUL, a "." or ".."
// part, a link that leads outside the folder, a folder, a device, a file larger than largestPageFile.
std::optional<std::filesystem::path> pageFile(const std::filesystem::path& folder, std::string_view addressPath);

}  // namespace zel
