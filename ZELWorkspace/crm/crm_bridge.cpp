/*
 * Decides which server addresses are accepted and carries single JSON requests to them. create
 * checks the address and the vault, then pairs an ordinary HTTP client with one that waits longer.
 * send builds the URL through address, sets headers, limits and body, awaits exchange and hands
 * back the status with the parsed object. HTTP error statuses are returned, not thrown, so the
 * caller has to judge them; a bad address, an oversized answer and a transport failure are thrown
 * as Failure.
 */
#include "crm/crm_bridge.h"

#include "platform/data_format_error.h"
#include "platform/main_context.h"
#include "platform/soup_http_client.h"
#include "common/json_reads.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace zel {
namespace {

bool lowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return text;
}

// GLib allocations must go back through GLib's own release functions, so these deleters let
// unique_ptr hold them.
struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// Percent-encodes everything but the unreserved characters, so that the server decodes exactly the text given
// ("+", "&", "=" and blanks included).
std::string queryEscaped(const std::string& text) {
    OwnedText escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return escaped.get();
}

}  // namespace

std::shared_ptr<CrmBridge> CrmBridge::create(const std::optional<Url>& base, std::shared_ptr<WorkspaceSessionVault> vault,
                                             std::shared_ptr<WorkspaceSessionVault> remembered,
                                             std::shared_ptr<http::Client> client) {
    if (!validBase(base) || !vault) return nullptr;
    // Copied before client may be replaced, so a client passed in serves both roles.
    std::shared_ptr<http::Client> longClient = client;
    if (!client) {
        http::SoupClientOptions options;
        options.idleTimeout = idleTimeout;
        client = http::makeSoupClient(options);
        options.idleTimeout = longIdleTimeout;
        longClient = http::makeSoupClient(options);
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<CrmBridge>(
        new CrmBridge(*base, std::move(vault), std::move(remembered), std::move(client), std::move(longClient)));
}

CrmBridge::CrmBridge(Url base, std::shared_ptr<WorkspaceSessionVault> vault,
                     std::shared_ptr<WorkspaceSessionVault> remembered, std::shared_ptr<http::Client> session,
                     std::shared_ptr<http::Client> longSession)
    : base_(std::move(base)),
      vault_(std::move(vault)),
      remembered_(std::move(remembered)),
      session_(std::move(session)),
      longSession_(std::move(longSession)) {}

// Leaves both HTTP clients null, so send refuses any request with invalidRequest.
CrmBridge::CrmBridge() : vault_(std::make_shared<ReviewWorkspaceSession>()) {}

CrmBridge::~CrmBridge() = default;

bool CrmBridge::validAccount(std::string_view id) {
    if (id.empty() || id.size() > 40 || !lowerAlphanumeric(id.front())) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return lowerAlphanumeric(c) || c == '-'; });
}

bool CrmBridge::validBase(const std::optional<Url>& base) {
    if (!base || base->scheme.empty() || base->host.empty()) return false;
    const std::string scheme = asciiLower(base->scheme);
    const std::string host = asciiLower(base->host);
    // The length test comes first because size() - 5 would wrap around for a shorter host and make
    // compare throw.
    const bool local = host == "127.0.0.1" || host == "localhost" ||
                       (host.size() >= 5 && host.compare(host.size() - 5, 5, ".test") == 0);
    return scheme == "https" || (scheme == "http" && local);
}

std::optional<std::string> CrmBridge::address(std::string_view path, const Query& query) const {
    GError* error = nullptr;
    // The ENCODED flag keeps the base address's percent escapes as written; the join below uses it
    // too, so text escaped here is not escaped twice.
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(base_.text.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!uri) {
        g_error_free(error);
        return std::nullopt;
    }
    std::string fullPath = g_uri_get_path(uri.get());
    // With the base path "/app" or "/app/", the path "crm/lists" gives
    // "/app/api/workspace/crm/lists".
    if (!fullPath.ends_with('/')) fullPath += '/';
    const std::string appended = "api/workspace/" + std::string(path);
    // Slashes stay, while "?" and "#" are escaped, so the path cannot start a query or a fragment.
    OwnedText escapedPath(g_uri_escape_string(appended.c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE));
    fullPath += escapedPath.get();

    std::optional<std::string> queryText;
    if (const char* own = g_uri_get_query(uri.get())) queryText = own;
    if (!query.empty()) {
        // Given items replace the base address's own query, which survives only when there are
        // none. {"page": "2", "q": "a b"} becomes "page=2&q=a%20b".
        queryText.emplace();
        for (const auto& [key, value] : query) {  // a std::map walks its keys in ascending order
            if (!queryText->empty()) *queryText += '&';
            *queryText += queryEscaped(key) + '=' + queryEscaped(value);
        }
    }
    OwnedText joined(g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), fullPath.c_str(),
                                queryText ? queryText->c_str() : nullptr, nullptr));
    if (!joined) return std::nullopt;
    return std::string(joined.get());
}

Task<CrmBridge::Answer> CrmBridge::send(std::string method, std::string path, Query query,
                                        std::optional<json::object> body, std::optional<std::string> token) {
    std::optional<std::string> url = address(path, query);
    if (!url || !session_) throw Failure::invalidRequest();

    // The import needs both longer limits: the total time travels with the request, the idle time
    // belongs to the client chosen below.
    const bool import = path == "crm/import";
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(*url);
    request.totalTimeout = import ? longTotalTimeout : totalTimeout;
    request.maxBodyBytes = maxResponseBytes;
    request.headers.emplace_back("Accept", "application/json");
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) {
        std::optional<std::string> text = json::serialize(*body);
        if (!text) throw DataFormatError::unwritable();
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(*text);
    }

    const http::Response response = co_await exchange(import ? longSession_ : session_, std::move(request));
    // The size is compared here as well as through the client's flag; 8,000,000 bytes pass and one
    // more fails.
    if (response.bodyTooLarge || response.body.size() > maxResponseBytes) throw Failure::tooLarge();

    Answer answer{response.status, {}};
    if (!response.body.empty()) {
        std::optional<json::value> parsed = json::parse(response.body);
        // An empty body, invalid JSON or a value such as a list leaves the object empty, and the
        // caller still gets the status.
        if (parsed && parsed->is_object()) answer.object = std::move(parsed->get_object());
    }
    co_return answer;
}

std::optional<std::string> CrmBridge::userID(const json::object& answer) {
    const json::value* user = answer.if_contains("user");
    if (!user || !user->is_object()) return std::nullopt;
    const json::value* id = user->get_object().if_contains("id");
    if (!id) return std::nullopt;
    if (id->is_string()) return std::string(id->get_string());
    // A numeric id becomes decimal text, so 42 and 42.0 both give "42", while 4.5 gives no id.
    if (std::optional<std::int64_t> number = common::integer(id)) return std::to_string(*number);
    return std::nullopt;
}

// Only these two exceptions become network; any other one reaches the caller of send unchanged.
Task<http::Response> CrmBridge::exchange(std::shared_ptr<http::Client> client, http::Request request) {
    try {
        co_return co_await client->send(std::move(request));
    } catch (const GLibError&) {
        throw Failure::network();
    } catch (const CompletionAbandoned&) {
        throw Failure::network();
    }
}

}  // namespace zel
