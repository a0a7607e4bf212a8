#pragma once
// The HTTPS JSON client of the workspace server, one per run in the server modes.
//
// An actor on the main thread: its operations are coroutines that interleave only where they wait for the
// network, so its session state needs no lock. Coroutines hold the client through shared_from_this().
//
// The session: a generation counter (`epoch_`) that every sign-in and sign-out advances; each operation notes it
// at its start and compares it again after its waits, so an answer that belongs to an older session fails with
// sessionChanged instead of reaching the page as if it were current. The current token lives in memory (a
// session the user did not ask to keep) or in the token vault; when the server rejects it, one renewal from
// the remembered login serves every request that needs it, and a request that changes nothing is replayed once
// with the renewed token. Every token the client gives up is revoked at the server.

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/task.h"
#include "remote/remembered_login.h"
#include "remote/remote_workspace_failure.h"
#include "remote/session_renewal.h"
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

    // The text of a sign-in the server refused (the http case with status 401).
    static constexpr std::string_view wrongPasswordText = "Utilizator sau parolă incorectă.";

    // `vault` (never null) keeps the session token, `remembered` (may be null) the remembered login. Without a
    // client one is built (see WorkspaceTransport). Throws Failure (configuration); nothing is kept then.
    static std::shared_ptr<RemoteWorkspace> create(std::string_view base, const std::set<std::string>& allowedHosts,
                                                   std::shared_ptr<WorkspaceSessionVault> vault,
                                                   std::shared_ptr<WorkspaceSessionVault> remembered,
                                                   std::shared_ptr<http::Client> client = nullptr,
                                                   std::optional<std::int64_t> testProxyPort = std::nullopt);

    RemoteWorkspace(const RemoteWorkspace&) = delete;
    RemoteWorkspace& operator=(const RemoteWorkspace&) = delete;

    // ---- Session ----

    // Signs in, giving up (and revoking) any earlier session first. `remember` false keeps the token in memory
    // for this run; true keeps it in the token vault and the login in the remembered-login vault; absent keeps
    // the token in the vault only. Result: the account record (see account()). A refused password fails with
    // http(401, wrongPasswordText); on any failure the client stays signed out.
    Task<json::object> login(std::string identifier, std::string password, std::optional<bool> remember);

    // Sends the page's activation object (its string "stage", "code", "username" and "password" only) without
    // a token; "stage" must be "check" or "create" and "code" a string, else unsupported. Changes no session.
    Task<json::object> activate(json::object input);

    // The account record of the session kept by this or an earlier run (GET "/me"), or {"ok": false} when
    // there is none to try.
    Task<json::object> resume();

    // Ends the session: forgets the token and the remembered login and revokes the token. Never fails.
    Task<void> logout();

    // ---- Workspace calls (all through authenticated()) ----

    // POST "/native/<module>" with {"action", "payload"}; the module is ASCII letters only, else configuration.
    Task<json::object> native(std::string module, std::string action, json::object payload = {});
    // Without an account, the account list; with one, creates it.
    Task<json::object> accounts(std::optional<json::object> account);
    // "load" (the list) or "add" (a new project from the payload); any other action is unsupported.
    Task<json::object> projects(std::string action, json::object payload = {});
    // "load" and "syncMembers" (the sheet list), or "save" of the payload's "sheet" tied to its server project.
    Task<json::object> purchases(std::string action, json::object payload = {});

private:
    friend struct RemoteWorkspaceTestPeer;

    struct Issued {
        std::string token;
        json::object user;
        std::string id;
    };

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
    // The same, with a failing vault read counted as no token.
    std::optional<std::string> currentTokenOrNone() const noexcept;
    // Drops the token in memory and the stored ones of both vaults, ignoring vault failures (the client is
    // discarding a session).
    void forgetSession() noexcept;

    // Gives a token up at the server; every outcome is ignored.
    Task<void> revoke(std::string token) const;
    // Signs in for a new token: the token, the "user" object and its id, or invalidResponse for an answer of
    // another shape. A refused password arrives as unauthenticated.
    Task<Issued> issue(std::string identifier, std::string password) const;
    // The token to use in generation `generation`, renewing it from the remembered login when there is none or
    // when the current one is `stale` (one the server has just rejected).
    Task<std::string> renew(std::int64_t generation, std::optional<std::string> stale);
    // The one renewal in flight: signs in with the remembered login and keeps the new token.
    static Task<std::string> runRenewal(std::shared_ptr<RemoteWorkspace> self, RememberedLogin login,
                                        std::int64_t generation);
    // A request with the session's token, renewed and replayed once after a 401 when it changes nothing.
    Task<json::object> authenticated(std::string method, std::string path, std::optional<json::object> body);

    // The account record of a signed-in user: {"ok": true, "accountId", "displayName", "role", "department",
    // "manual": {}}.
    static json::object account(const json::object& user, const std::string& id);

    WorkspaceTransport transport_;
    std::shared_ptr<WorkspaceSessionVault> vault_;
    std::shared_ptr<WorkspaceSessionVault> remembered_;
    std::int64_t epoch_ = 0;                     // session generation, advanced by sign-in and sign-out
    bool loggedOut_ = false;                     // no authenticated request goes out while true
    std::optional<std::string> temporaryToken_;  // a token kept for this run only
    SessionRenewal renewal_;                     // the one renewal in flight
};

}  // namespace zel
