/*
 * Sends one JSON request to a checked base address and turns the reply into a JSON object or a
 * failure. The constructor accepts or refuses the address once and keeps it with the HTTP client.
 * send() hands copies of both to a free coroutine, which checks path and token, builds the
 * request, waits, and then judges the reply by host, size, body and status, in that order. send()
 * changes no member, so requests share only the client.
 */
#include "remote/workspace_transport.h"

#include "platform/data_format_error.h"
#include "platform/soup_http_client.h"
#include "remote/remote_workspace_failure.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace zel {
namespace {

constexpr std::string_view fallbackErrorText = "Cererea nu a reușit. Reîncarcă înainte de a încerca din nou.";

// Refuses ".." anywhere, even in "/a..b". An empty path fails the first test, so requestAddress()
// can drop the first character without a check of its own.
bool validPath(std::string_view path) {
    return path.starts_with('/') && path.find("..") == std::string_view::npos &&
           path.find_first_of("?#") == std::string_view::npos;
}

// The base address with the path (minus its leading "/") appended, its characters percent-encoded as a path's.
std::string requestAddress(const std::string& base, std::string_view path) {
    const std::string component(path.substr(1));
    // FALSE has characters outside ASCII encoded too: "ă" becomes "%C4%83". The returned text
    // belongs to this function, hence the g_free once it is copied.
    char* escaped = g_uri_escape_string(component.c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE);
    std::string address = base;
    // A base ending in "/api" or "/api/" gives "/api/me" for the path "/me".
    if (!address.ends_with('/')) address += '/';
    address += escaped;
    g_free(escaped);
    return address;
}

// An address that cannot be parsed gives an empty host, which never equals the base host, since
// baseRefusal() turns an empty one away.
std::string hostOf(std::string_view address) {
    const std::optional<Url> url = Url::parse(address);
    return url ? url->host : std::string();
}

Task<json::object> exchange(std::shared_ptr<http::Client> client, std::string base, std::string baseHost,
                            std::string method, std::string path, std::optional<json::object> body,
                            std::optional<std::string> token) {
    if (!validPath(path)) throw RemoteWorkspaceFailure::configuration();
    if (token && !isSendableToken(*token)) throw RemoteWorkspaceFailure::unauthenticated();

    http::Request request;
    request.method = std::move(method);
    request.url = requestAddress(base, path);
    request.totalTimeout = WorkspaceTransport::requestTimeout;
    request.maxBodyBytes = WorkspaceTransport::maxAnswerBytes;
    request.headers.emplace_back("Accept", "application/json");
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    // An empty object is still a body: it goes out as "{}" with a content type, while no value
    // sends neither.
    if (body) {
        std::optional<std::string> text = json::serialize(*body);
        if (!text) throw DataFormatError::unwritable();
        request.body = std::move(*text);
        request.headers.emplace_back("Content-Type", "application/json");
    }

    const http::Response response = co_await client->send(std::move(request));

    // Checked before the body is parsed, so text from another host is never interpreted.
    if (hostOf(response.url) != baseHost) throw RemoteWorkspaceFailure::invalidResponse();
    // The size is tested besides the flag, so the limit also holds for a client that does not
    // apply maxBodyBytes.
    if (response.bodyTooLarge || response.body.size() > WorkspaceTransport::maxAnswerBytes)
        throw RemoteWorkspaceFailure::invalidResponse();
    json::object answer;
    if (!response.body.empty()) {
        // Only an object or an array may stand at the top; a bare scalar is as unreadable as an HTML page.
        std::optional<json::value> parsed = json::parse(response.body);
        if (!parsed || !(parsed->is_object() || parsed->is_array())) throw DataFormatError::unreadable();
        if (parsed->is_object()) answer = std::move(parsed->get_object());
    }
    if (response.status >= 200 && response.status <= 299) co_return answer;
    if (response.status == 401) throw RemoteWorkspaceFailure::unauthenticated();
    // A 502 with {"error":"x"} carries "x"; with an empty body, or an "error" that is not text, it
    // carries the fallback text.
    const json::value* error = answer.if_contains("error");
    throw RemoteWorkspaceFailure::http(response.status, error && error->is_string() ? std::string(error->get_string())
                                                                                    : std::string(fallbackErrorText));
}

}  // namespace

// The bytes are taken as unsigned: as a signed char, the bytes of "ă" would be negative and count
// as below 0x20. A line break in a token would end its header line.
bool isSendableToken(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

WorkspaceTransport::WorkspaceTransport(std::string_view base, const std::set<std::string>& allowedHosts,
                                       std::shared_ptr<http::Client> client,
                                       std::optional<std::int64_t> testProxyPort) {
    if (baseRefusal(base, allowedHosts)) throw RemoteWorkspaceFailure::configuration();
    // Parsed again because baseRefusal() returns only words; it has already refused whatever does
    // not parse, so `url` holds a value here.
    std::optional<Url> url = Url::parse(base);
    // Checked before the cast below, which would turn 65536 into 0.
    if (testProxyPort && (*testProxyPort < 1 || *testProxyPort > 65535)) throw RemoteWorkspaceFailure::configuration();
    if (!client) {
        http::SoupClientOptions options;
        options.idleTimeout = idleTimeout;
        if (testProxyPort) options.proxyPort = static_cast<std::uint16_t>(*testProxyPort);
        client = http::makeSoupClient(options);
    }
    base_ = std::move(*url);
    client_ = std::move(client);
}

// Tests in order and gives the first reason found, so the host is known to be allowed before user,
// query or port are looked at.
std::optional<std::string> WorkspaceTransport::baseRefusal(std::string_view base,
                                                            const std::set<std::string>& allowedHosts) {
    const std::optional<Url> url = Url::parse(base);
    // The parser lower-cases the scheme; it must be written exactly "https".
    if (!url || !base.starts_with("https:") || url->scheme != "https" || url->host.empty())
        return "it is not an https address with a host (written \"https:\")";
    if (!allowedHosts.contains(url->host)) {
        std::string allowed;
        // The separator goes in front of each host but the first: hosts a and b give "a, b".
        for (const auto& host : allowedHosts) allowed += (allowed.empty() ? "" : ", ") + host;
        return "its host " + url->host + " is not one the server client may reach (" + allowed + ")";
    }
    if (url->hasUserInfo || url->hasPassword || url->hasQuery || url->hasFragment)
        return "it carries a user name, password, query or fragment, which it may not";
    // The parser reports -1 when the address names no port.
    if (url->port != -1 && url->port != 443) return "it names a port other than 443";
    return std::nullopt;
}

Task<json::object> WorkspaceTransport::send(std::string method, std::string path, std::optional<json::object> body,
                                            std::optional<std::string> token) const {
    // The task keeps its own copies, so it does not depend on this object staying alive while it waits.
    return exchange(client_, base_.text, base_.host, std::move(method), std::move(path), std::move(body),
                    std::move(token));
}

}  // namespace zel
