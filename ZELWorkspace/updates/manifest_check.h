#pragma once
// The update manifest request and how its answer is read.

#include "platform/http_client.h"
#include "platform/task.h"
#include "platform/url.h"
#include "updates/app_release.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel {

inline constexpr std::size_t maxManifestBytes = 262'144;
inline constexpr std::chrono::seconds manifestTimeout{20};

// The manifest address with "platform", "arch" and "current" set: the address's own query items keep their
// order, any of those three names among them is dropped, and the three are appended in that order. Nothing
// when the address cannot be split and rebuilt.
std::optional<std::string> manifestRequestAddress(std::string_view endpoint, std::string_view architecture,
                                                  std::string_view current);

// The GET of the manifest: JSON accepted, nothing cached, 20 seconds at most, a body over 262,144 bytes unread.
http::Request manifestRequest(std::string address);

// The manifest GET. Redirects are followed only to https on the manifest's own host and port (at most
// maxManifestRedirects of them); any other redirect is the answer. The whole check, redirects included, has
// manifestTimeout in all; passing it fails with G_IO_ERROR_TIMED_OUT. `clock` tells the time (tests set it).
inline constexpr int maxManifestRedirects = 16;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
Task<http::Response> fetchManifest(std::shared_ptr<http::Client> client, std::string address,
                                   SteadyClock clock = {});

// Whether a manifest request may go on from `from` to `next`: both https, the same host and the same port.
bool sameOriginHttps(const Url& from, const Url& next);

struct ManifestOutcome {
    bool succeeded = false;
    std::optional<AppRelease> release;  // on success: the offered release when it is newer than the running one
};

// Reads the manifest answer: usable only from the manifest's own host over https; 204 offers nothing; 200
// with a body of at most 262,144 bytes must hold a release valid for this architecture and these hosts.
// Everything else is a failed check.
ManifestOutcome readManifestAnswer(const http::Response& response, const Url& endpoint,
                                   std::string_view architecture, const std::set<std::string>& hosts,
                                   std::string_view current);

}  // namespace zel
