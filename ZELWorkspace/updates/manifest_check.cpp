/*
 * Builds the update manifest's address, fetches it and turns the answer into an outcome. The
 * address from manifestRequestAddress goes to fetchManifest, which sends one manifestRequest per
 * hop and judges each redirect before following it. The last response then goes to
 * readManifestAnswer. A redirect that is not followed comes back as an ordinary response, and its
 * status, neither 200 nor 204, makes the check fail there.
 */
#include "updates/manifest_check.h"

#include "updates/app_update_schedule.h"

#include <glib.h>

#include <array>
#include <memory>

namespace zel {
namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct CharsFree {
    void operator()(char* text) const { g_free(text); }
};
using CharsPtr = std::unique_ptr<char, CharsFree>;

// Escapes stay as written, so splitting at '&' is sound: "a=x%26y" remains one item and is rebuilt
// unchanged.
constexpr auto uriFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);

// Names are compared unescaped, so "%61rch=x" is dropped as "arch" too. An item without '=' is all
// name, and one whose escapes are malformed is compared as written.
bool replacedName(std::string_view item) {
    const std::string name(item.substr(0, item.find('=')));
    CharsPtr decoded(g_uri_unescape_string(name.c_str(), nullptr));
    const std::string_view plain = decoded ? std::string_view(decoded.get()) : std::string_view(name);
    return plain == "platform" || plain == "arch" || plain == "current";
}

}  // namespace

std::optional<std::string> manifestRequestAddress(std::string_view endpoint, std::string_view architecture,
                                                  std::string_view current) {
    const std::string text(endpoint);
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), uriFlags, nullptr));
    if (!uri) return std::nullopt;

    std::string query;
    const std::string_view given = g_uri_get_query(uri.get()) ? g_uri_get_query(uri.get()) : "";
    // For "a=1&arch=x&b=2" the items start at 0, 4 and 11; "arch=x" is dropped, leaving "a=1&b=2&"
    // for the three names to follow. The last item sets start to 15, past the size of 14, which
    // ends the loop.
    for (std::size_t start = 0; start <= given.size();) {
        const std::size_t end = std::min(given.find('&', start), given.size());
        const std::string_view item = given.substr(start, end - start);
        if (!item.empty() && !replacedName(item)) query.append(item).append("&");
        start = end + 1;
    }
    query.append("platform=").append(releasePlatform);
    query.append("&arch=").append(architecture);
    query.append("&current=").append(current);

    std::unique_ptr<GUri, UriUnref> rebuilt(g_uri_build(uriFlags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                                        g_uri_get_host(uri.get()), g_uri_get_port(uri.get()),
                                                        g_uri_get_path(uri.get()), query.c_str(),
                                                        g_uri_get_fragment(uri.get())));
    CharsPtr address(g_uri_to_string(rebuilt.get()));
    if (!address) return std::nullopt;
    return std::string(address.get());
}

http::Request manifestRequest(std::string address) {
    http::Request request;
    request.method = "GET";
    request.url = std::move(address);
    request.headers = {{"Accept", "application/json"}};  // the client keeps no cache to answer from
    // Holds for a request sent alone; fetchManifest replaces it with what is left of its own
    // deadline.
    request.totalTimeout = manifestTimeout;
    request.maxBodyBytes = maxManifestBytes;
    return request;
}

bool sameOriginHttps(const Url& from, const Url& next) {
    // A negative port means none was written, so an address without a port matches one with 443.
    const auto port = [](const Url& address) { return address.port < 0 ? 443 : address.port; };
    return httpsAsWritten(from) && httpsAsWritten(next) && !next.hasUserInfo && next.host == from.host &&
           port(next) == port(from);
}

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended.
Task<http::Response> fetchManifest(std::shared_ptr<http::Client> client, std::string address, SteadyClock clock) {
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    const auto deadline = clock() + manifestTimeout;
    const auto origin = Url::parse(address);
    for (int redirects = 0;; ++redirects) {
        // Each hop gets only the remaining time: if the first took 12.5 s, the second has 7,500
        // ms. Rounding up keeps a last fraction of a millisecond from counting as zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock());
        if (left.count() <= 0) throw GLibError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out.");
        http::Request request = manifestRequest(address);
        request.totalTimeout = left;
        http::Response response = co_await client->send(std::move(request));
        const int status = response.status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const std::optional<std::string> location = response.header("Location");
        // The count is compared after sending, so 16 followed redirects mean at most 17 requests.
        if (!redirect || !location || redirects == maxManifestRedirects) co_return response;
        CharsPtr next(g_uri_resolve_relative(response.url.c_str(), location->c_str(), uriFlags, nullptr));
        const auto target = next ? Url::parse(next.get()) : std::nullopt;
        // Judged before it is asked: a plain-http hop or another server never sees the request.
        if (!origin || !target || !sameOriginHttps(*origin, *target)) co_return response;
        address = next.get();
    }
}

ManifestOutcome readManifestAnswer(const http::Response& response, const Url& endpoint,
                                   std::string_view architecture, const std::set<std::string>& hosts,
                                   std::string_view current) {
    const auto answered = Url::parse(response.url);
    if (!answered || !httpsAsWritten(*answered) || answered->host != endpoint.host) return {};
    if (response.status == 204) return {true, std::nullopt};
    if (response.status != 200 || response.bodyTooLarge || response.body.size() > maxManifestBytes) return {};
    auto release = AppRelease::decode(response.body);
    // Checked before the version, so an invalid release fails the check even when it is not newer.
    if (!release || !release->valid(architecture, hosts)) return {};
    if (!AppUpdateSchedule::newer(release->version, current)) return {true, std::nullopt};
    return {true, std::move(release)};
}

}  // namespace zel
