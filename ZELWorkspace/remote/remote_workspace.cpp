/*
 * Builds the client and decides which token it uses and how a session is dropped. The token in
 * memory takes precedence over the vault, and forgetting a session clears both along with the
 * remembered login.
 */
#include "remote/remote_workspace.h"

#include <exception>
#include <utility>

namespace zel {

std::shared_ptr<RemoteWorkspace> RemoteWorkspace::create(std::string_view base,
                                                         const std::set<std::string>& allowedHosts,
                                                         std::shared_ptr<WorkspaceSessionVault> vault,
                                                         std::shared_ptr<WorkspaceSessionVault> remembered,
                                                         std::shared_ptr<http::Client> client,
                                                         std::optional<std::int64_t> testProxyPort) {
    WorkspaceTransport transport(base, allowedHosts, std::move(client), testProxyPort);
    // The constructor is private, so std::make_shared cannot reach it; shared ownership from the
    // start is what shared_from_this() relies on.
    return std::shared_ptr<RemoteWorkspace>(
        new RemoteWorkspace(std::move(transport), std::move(vault), std::move(remembered)));
}

RemoteWorkspace::RemoteWorkspace(WorkspaceTransport transport, std::shared_ptr<WorkspaceSessionVault> vault,
                                 std::shared_ptr<WorkspaceSessionVault> remembered)
    : transport_(std::move(transport)), vault_(std::move(vault)), remembered_(std::move(remembered)) {}

std::optional<std::string> RemoteWorkspace::currentToken() const {
    // The vault is not read while a token is held in memory, so a failing vault cannot disturb
    // such a session.
    std::optional<std::string> token = temporaryToken_ ? temporaryToken_ : vault_->read();
    // An unsendable token in memory yields nullopt too, without falling back to the vault.
    if (token && !isSendableToken(*token)) return std::nullopt;
    return token;
}

std::optional<std::string> RemoteWorkspace::currentTokenOrNone() const noexcept {
    try {
        return currentToken();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void RemoteWorkspace::forgetSession() noexcept {
    temporaryToken_.reset();
    try {
        vault_->clear();
    } catch (const std::exception&) {
    }
    // Each vault has its own try block, so a failure in the first does not skip the second.
    if (!remembered_) return;
    try {
        remembered_->clear();
    } catch (const std::exception&) {
    }
}

}  // namespace zel
