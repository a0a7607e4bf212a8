#pragma once
// The HTTPS JSON client of the workspace server, one per run in the server modes.
//
// An actor on the main thread: its operations are coroutines that interleave only where they wait for the
// network, so its session state needs no lock. Coroutines hold the client through shared_from_this().

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/task.h"
#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"
#include "remote/workspace_transport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel {

class RemoteWorkspace : public std::enable_shared_from_this<RemoteWorkspace> {
public:
    using Failure = RemoteWorkspaceFailure;

    // `vault` (never null) keeps the session token, `remembered` (may be null) the remembered login. Without a
    // client one is built (see WorkspaceTransport). Throws Failure (configuration); nothing is kept then.
    static std::shared_ptr<RemoteWorkspace> create(std::string_view base, const std::set<std::string>& allowedHosts,
                                                   std::shared_ptr<WorkspaceSessionVault> vault,
                                                   std::shared_ptr<WorkspaceSessionVault> remembered,
                                                   std::shared_ptr<http::Client> client = nullptr,
                                                   std::optional<std::int64_t> testProxyPort = std::nullopt);

    RemoteWorkspace(const RemoteWorkspace&) = delete;
    RemoteWorkspace& operator=(const RemoteWorkspace&) = delete;

private:
    friend struct RemoteWorkspaceTestPeer;

    RemoteWorkspace(WorkspaceTransport transport, std::shared_ptr<WorkspaceSessionVault> vault,
                    std::shared_ptr<WorkspaceSessionVault> remembered);

    // The one request primitive of the session operations (see WorkspaceTransport::send).
    Task<json::object> send(std::string method, std::string path, std::optional<json::object> body,
                            std::optional<std::string> token) const {
        return transport_.send(std::move(method), std::move(path), std::move(body), std::move(token));
    }

    // The token in memory, else the one in the token vault; a failing vault read throws its failure. A token
    // holding a control character (a line break, say) can never be sent and counts as no session.
    std::optional<std::string> currentToken() const;

    WorkspaceTransport transport_;
    std::shared_ptr<WorkspaceSessionVault> vault_;
    std::shared_ptr<WorkspaceSessionVault> remembered_;
    std::int64_t epoch_ = 0;                     // session generation, advanced by sign-in and sign-out
    bool loggedOut_ = false;                     // no authenticated request goes out while true
    std::optional<std::string> temporaryToken_;  // a token kept for this run only
    SharedTask<std::string> renewal_;            // the one renewal in flight, when valid()
};

}  // namespace zel
