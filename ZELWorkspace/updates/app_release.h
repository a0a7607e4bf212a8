#pragma once
// A release as the update manifest announces it, and the rule that decides whether it may be offered and
// installed at all.

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel {

struct Url;

// The platform every release of this program is built for.
inline constexpr std::string_view releasePlatform = "linux";

struct AppRelease {
    std::string version;
    std::string platform;
    std::string architecture;
    std::string url;        // the package (a zip archive)
    std::string sha256;     // of the package, lower-case hexadecimal
    std::string signature;  // Base64 of the 64-byte Ed25519 signature
    std::string notes;
    std::int64_t size = 0;  // of the package, in bytes

    static constexpr std::int64_t maxSize = 536'870'912;  // 512 MiB
    static constexpr std::size_t maxNotesCharacters = 20'000;

    // All eight keys are required with their types (null counts as missing); other keys are ignored.
    // "size" is an integer, written 3 or 3.0.
    static std::optional<AppRelease> fromJson(const json::value& value);
    // The same from a JSON text.
    static std::optional<AppRelease> decode(std::string_view text);
    json::object toJson() const;

    // Whether the release may be offered and installed on this architecture, from one of these hosts
    // (lower case).
    bool valid(std::string_view architecture, const std::set<std::string>& hosts) const;
};

// The scheme is "https" exactly as written (lower case).
bool httpsAsWritten(const Url& address);

}  // namespace zel
