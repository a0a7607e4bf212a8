// Sign-in and sign-out against the workspace server, and when a sign-in answer may be recorded as the
// signed-in account: only while no newer sign-in attempt or sign-out has moved the authentication counter.

#include "app/app_delegate.h"
#include "app/page_handlers.h"
#include "crm/crm_bridge.h"
#include "common/json_reads.h"
#include "remote/remote_workspace.h"
#include "app/server/server_roads.h"

#include <utility>

namespace zel::server {
namespace {

constexpr std::string_view defaultAccountName = "Cont ZEL";

Task<void> signOutOfCrm(std::shared_ptr<CrmBridge> bridge) { co_await bridge->logout(); }

// The member under key of a server answer, unchanged, or fallback when it has none.
json::value memberOr(json::object answer, std::string_view key, json::value fallback) {
    json::value* found = answer.if_contains(key);
    return found ? std::move(*found) : fallback;
}

json::array authAnswer(const std::string& id, json::object answer) {
    json::array arguments;
    arguments.reserve(2);
    arguments.emplace_back(id);
    arguments.emplace_back(std::move(answer));
    return arguments;
}

}  // namespace

void signOut(AppDelegate& delegate, std::shared_ptr<RemoteWorkspace> client) {
    delegate.advanceAuthenticationVersion();
    std::shared_ptr<CrmBridge> crm;
    if (const std::optional<std::string>& account = delegate.authenticatedAccountId()) crm = delegate.crmBridge(*account);
    delegate.signOut();
    // Both sign-outs start now and run side by side; neither can fail, and nobody waits for them.
    spawn(client->logout());
    if (crm) spawn(signOutOfCrm(std::move(crm)));
}

Task<void> signIn(const Request& request, json::object body) {
    RemoteWorkspace& client = *request.client;

    // An activation is no sign-in: it neither moves the counter nor is refused by it.
    if (json::value* activation = body.if_contains("activate"); activation && activation->is_object()) {
        json::object answer = co_await client.activate(std::move(activation->get_object()));
        request.reply(handlers::authentication.pageObject, authAnswer(request.id, std::move(answer)));
        co_return;
    }

    // Nothing has waited yet: the delegate is still there.
    request.delegate->advanceAuthenticationVersion();
    const std::int64_t generation = request.delegate->authenticationVersion();

    const std::optional<std::string_view> identifier = common::text(body, "identifier");
    const std::optional<std::string_view> password = common::text(body, "password");
    json::object answer;
    if (common::isTrue(common::member(body, "resume"))) {
        answer = co_await client.resume();
    } else if (identifier && password) {
        answer = co_await client.login(std::string(*identifier), std::string(*password),
                                       common::isTrue(common::member(body, "remember")));
    } else {
        throw RemoteWorkspaceFailure::unsupported();  // the second-factor message among others
    }
    if (request.gone()) co_return;

    const bool signedIn = common::isTrue(common::member(answer, "ok"));
    if (signedIn && request.delegate->serverLive()) {
        // The page's bridge script carries these empty in the server modes.
        json::object manual = co_await client.native("manual", "load");
        answer["manual"] = std::move(manual);
        json::value tasks = memberOr(co_await client.native("tasks", "load"), "tasks", json::array());
        answer["tasks"] = std::move(tasks);
        json::value profiles = memberOr(co_await client.native("profiles", "load"), "profiles", json::object());
        answer["profiles"] = std::move(profiles);
        json::value accounts = memberOr(co_await client.accounts(std::nullopt), "accounts", json::array());
        answer["accounts"] = std::move(accounts);
        if (request.gone()) co_return;
    }

    AppDelegate& delegate = *request.delegate;
    if (delegate.authenticationVersion() != generation) throw RemoteWorkspaceFailure::sessionChanged();
    if (signedIn) {
        const std::optional<std::string_view> accountId = common::text(answer, "accountId");
        const std::optional<std::string_view> displayName = common::text(answer, "displayName");
        delegate.signIn(std::string(accountId.value_or("")), std::string(displayName.value_or(defaultAccountName)));
        if (!accountId) delegate.clearAccountId();
    }
    request.reply(handlers::authentication.pageObject, authAnswer(request.id, std::move(answer)));
}

}  // namespace zel::server
