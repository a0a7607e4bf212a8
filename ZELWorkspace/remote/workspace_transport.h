#pragma once
// The workspace client's one request road: the checked base address, the HTTP client, and `send`, which
// turns a method, a path, a JSON body and a token into the server's JSON answer or a failure.

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/task.h"
#include "platform/url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel {

class WorkspaceTransport {
public:
    static constexpr std::size_t maxAnswerBytes = 33'554'432;  // 32 MiB; exactly this much is accepted
    static constexpr std::chrono::seconds requestTimeout{60};  // the whole exchange
    static constexpr std::chrono::seconds idleTimeout{30};     // no byte moving

    // Checks the base address (https, an allowed host compared exactly, no user, password, query or fragment,
    // port absent or 443) and the test proxy port (1...65535, also checked when a client is passed in). Without
    // a client, builds one: the system's authorities, no cookies, redirects refused, enough connections per host
    // that a renewal or a revocation never waits behind slow requests, and the proxy when given.
    // Throws RemoteWorkspaceFailure (configuration).
    WorkspaceTransport(std::string_view base, const std::set<std::string>& allowedHosts,
                       std::shared_ptr<http::Client> client = nullptr,
                       std::optional<std::int64_t> testProxyPort = std::nullopt);

    const std::string& baseAddress() const noexcept { return base_.text; }

    // Why the constructor refuses a base address, in words for whoever deploys the program ("its host is not
    // one the client may reach"), naming no part of the address but its host; nothing when it is accepted.
    static std::optional<std::string> baseRefusal(std::string_view base, const std::set<std::string>& allowedHosts);

    // One request to the base address followed by `path` (which must begin with "/" and contain none of "..",
    // "?", "#"). The answer: a 2xx body as an object (empty or a JSON array: {}); 401: unauthenticated; any other
    // status: http(status, the body's "error" text or a fixed text). A body that is not JSON throws
    // DataFormatError whatever the status; an answer from another host or over maxAnswerBytes is
    // invalidResponse; transport failures pass on as GLibError. A token holding a control character is never
    // sent: the call fails with unauthenticated before anything goes out.
    Task<json::object> send(std::string method, std::string path, std::optional<json::object> body,
                            std::optional<std::string> token) const;

private:
    Url base_;
    std::shared_ptr<http::Client> client_;
};

// A token can travel in a header line: it holds no control character (C0 or DEL).
bool isSendableToken(std::string_view token);

}  // namespace zel
