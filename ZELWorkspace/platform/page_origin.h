#pragma once
// The page's own origin: the program serves its page folder under an address scheme of its own, so the page
// is an ordinary origin (its script errors keep their messages) that nothing outside the folder can join.

#include "platform/file_reader.h"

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

// The content security policy of every response of the page's origin, the page itself included. Scripts run
// only from the page's own files and from the page's inline scripts; nothing is taken from elsewhere (no remote
// script, style, image, font or connection, no plugin, worker or frame at all); images and fonts may also be
// data: addresses, as the page embeds its own; the page cannot be framed and sets no base address or form target.
inline constexpr std::string_view pageContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; media-src 'self'; "
    "object-src 'none'; worker-src 'none'; frame-src 'none'; child-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The content type the page folder serves a file name with ("text/html; charset=utf-8" for "index.html");
// "application/octet-stream" for names it does not know.
std::string_view pageContentType(std::string_view fileName);

// The largest file the page folder serves, the page itself included: the one limit of every page file.
inline constexpr std::uint64_t largestPageFile = 64u * 1024 * 1024;

// The name inside the page folder that the path of a page address gives (still percent-encoded, as in
// "/images/a%20b.png", which gives "images/a b.png"), or nothing when it gives none: no leading "/", an encoded
// slash or NUL, an empty, "." or ".." part. This looks at the text only; readPageFile decides about the file.
std::optional<std::string> pageFileName(std::string_view addressPath);

// Reads the file `name` (parts separated by "/", as pageFileName gives) of `folder`, opening each part once
// from the folder down without following links, then checking the file it opened: a regular file with one
// link, still inside the folder, of at most largestPageFile bytes. Missing (ENOENT) when a part does not exist;
// unreadable with ELOOP for a link anywhere below the folder, EMLINK for a file with more than one link, EXDEV
// for a file no longer inside the folder, EISDIR or EINVAL for a folder or a device, FIFO or socket, EFBIG past
// the limit, EINVAL for a name with an empty, "." or ".." part. The open never waits for a writer.
files::ReadResult readPageFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace zel
