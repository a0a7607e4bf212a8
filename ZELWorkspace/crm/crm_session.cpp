// The CRM session: sign-in, where its token is kept, the silent renewal from a remembered login, the
// authenticated request with its one replay, and the sign-out.

#include "crm/crm_bridge.h"

#include "remote/workspace_transport.h"

#include <exception>
#include <utility>

namespace zel {
namespace {

constexpr const char* refusedSignIn = "Autentificarea în CRM a fost refuzată.";
constexpr const char* refusedRequest = "Cererea a fost refuzată de CRM.";
constexpr const char* importRunning = "Un import este deja în curs.";

std::string messageOr(const json::object& answer, const char* fallback) {
    const json::value* message = answer.if_contains("message");
    return message && message->is_string() ? std::string(message->get_string()) : std::string(fallback);
}

// A CRM token: the server's prefix, and nothing that could break the header line it travels in.
bool validToken(const json::value* token) {
    return token && token->is_string() && token->get_string().starts_with(CrmBridge::tokenPrefix) &&
           isSendableToken(token->get_string());
}

}  // namespace

// A temporary token wins over the vault, which is read only when there is none. A failed vault
// read throws from here; callers that must go on regardless use currentTokenOrNone.
std::optional<std::string> CrmBridge::currentToken() const {
    std::optional<std::string> token = temporaryToken_ ? temporaryToken_ : vault_->read();
    if (token && !isSendableToken(*token)) return std::nullopt;  // could never be sent: no session
    return token;
}

std::optional<std::string> CrmBridge::currentTokenOrNone() const noexcept {
    try {
        return currentToken();
    } catch (...) {
        return std::nullopt;
    }
}

// Each store is cleared in its own try block, so a failure of the vault does not keep the
// remembered login from being cleared, and neither exception escapes the noexcept.
void CrmBridge::forgetSession() noexcept {
    temporaryToken_.reset();
    try {
        vault_->clear();
    } catch (...) {
    }
    try {
        if (remembered_) remembered_->clear();
    } catch (...) {
    }
}

Task<std::pair<std::string, json::object>> CrmBridge::issue(std::string email, std::string password) {
    json::object body;
    body["email"] = email;
    body["password"] = password;
    body["device"] = device;
    Answer answer = co_await send("POST", "auth/login", {}, std::move(body), std::nullopt);
    if (answer.status == 401 || answer.status == 403 || answer.status == 422)
        throw Failure::rejected(messageOr(answer.object, refusedSignIn));
    if (answer.status != 200) throw Failure::unexpected(answer.status);
    const json::value* token = answer.object.if_contains("token");
    if (!validToken(token)) throw Failure::network();
    // The token is copied out first because the pointer leads into answer.object, which the next
    // line moves away.
    std::string text(token->get_string());
    co_return std::pair{std::move(text), std::move(answer.object)};
}

Task<void> CrmBridge::revoke(std::string token) {
    try {
        co_await send("POST", "auth/logout", {}, json::object{}, std::move(token));
    } catch (...) {
        // The token is given up either way.
    }
}

Task<std::string> CrmBridge::renew(std::int64_t generation, std::optional<std::string> stale) {
    if (epoch_ != generation) throw Failure::sessionChanged();
    const std::optional<std::string> current = currentTokenOrNone();
    // With no stale token, whatever token there is will do. Otherwise it must differ: if a request
    // was refused with A and another has meanwhile stored B, B is returned and no second sign-in
    // is made.
    if (current && (!stale || *current != *stale)) co_return *current;
    if (stale) {
        // The current token is the rejected one (or none is left): it is of no more use.
        temporaryToken_.reset();
        try {
            vault_->clear();
        } catch (...) {
        }
    }
    // The lambda is not a coroutine: it either throws or returns the task of renewal, whose frame
    // holds its own login and generation. A remembered login that cannot be read counts as none.
    co_return co_await renewal_.token([this, generation]() -> Task<std::string> {
        std::optional<RememberedLogin> login;
        try {
            login = RememberedLogin::read(remembered_.get());
        } catch (...) {
            login.reset();
        }
        if (!login) throw Failure::unauthorized();
        return renewal(std::move(*login), generation);
    });
}

// Signs in with the remembered login and keeps the new token only if the epoch is unchanged and
// the account is the remembered one; otherwise the token is revoked and the task fails.
Task<std::string> CrmBridge::renewal(RememberedLogin login, std::int64_t generation) {
    const auto keep = shared_from_this();
    std::pair<std::string, json::object> issued;
    try {
        issued = co_await issue(login.identifier, login.password);
    } catch (const Failure& failure) {
        // Only a refusal by the server condemns the login; a network failure or an unexpected
        // status passes through and leaves it for a later attempt.
        if (failure.kind() != Failure::Kind::rejected) throw;
        // The server refused the remembered password: the login is of no more use.
        if (epoch_ == generation && remembered_) remembered_->clear();
        throw Failure::unauthorized();
    }
    auto& [token, answer] = issued;
    const std::optional<std::string> account = userID(answer);
    if (epoch_ == generation && account && *account == login.account) {
        // co_await is not allowed inside a catch handler, so the exception is kept here and
        // rethrown once the token has been revoked.
        std::exception_ptr failure;
        try {
            vault_->save(token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return token;
        co_await revoke(token);
        std::rethrow_exception(failure);
    }
    // An unchanged epoch here means that the account check failed. After a change, the remembered
    // login may belong to a newer sign-in and is left alone.
    if (epoch_ == generation) {
        // No account id, or another account's: the remembered login no longer leads to this session.
        try {
            if (remembered_) remembered_->clear();
        } catch (...) {
        }
    }
    co_await revoke(token);
    throw Failure::sessionChanged();
}

Task<json::object> CrmBridge::authenticated(std::string path, Query query, std::string method,
                                            std::optional<json::object> body) {
    // A login or logout can run during the waits below and raises epoch_; comparing with this
    // value afterwards keeps an old request from using or answering for the new session.
    const std::int64_t generation = epoch_;
    const std::string token = co_await renew(generation, std::nullopt);
    if (epoch_ != generation) throw Failure::sessionChanged();
    Answer answer = co_await send(method, path, query, body, token);
    if (answer.status != 401) co_return judge(path, std::move(answer), generation, nullptr);

    // Renewal comes first even for a write: the write is not repeated, but the next attempt can
    // find the new token in the vault.
    const std::string fresh = co_await renew(generation, token);
    if (epoch_ != generation) throw Failure::sessionChanged();
    // Only a read is sent twice; anything else could repeat a change on the server.
    if (method != "GET") throw Failure::restored();
    answer = co_await send(std::move(method), path, std::move(query), std::move(body), fresh);
    co_return judge(path, std::move(answer), generation, &fresh);
}

// Turns a status into a result or a failure. `fresh` is null for the first answer, which
// authenticated passes on only if it is not 401; after the replay it points to the renewed token.
json::object CrmBridge::judge(const std::string& path, Answer answer, std::int64_t generation,
                              const std::string* fresh) {
    if (epoch_ != generation) throw Failure::sessionChanged();
    switch (answer.status) {
        case 200:
        case 201: return std::move(answer.object);
        case 403:
        case 404:
        case 422:
        case 423: throw Failure::rejected(messageOr(answer.object, refusedRequest));
        case 429:
            if (path == "crm/import") throw Failure::rejected(messageOr(answer.object, importRunning));
            break;
        case 401:
            if (fresh) {
                // The renewed token was refused too: drop it unless somebody has replaced it meanwhile.
                const std::optional<std::string> current = currentToken();
                if (current && *current == *fresh) {
                    temporaryToken_.reset();
                    vault_->clear();
                }
                throw Failure::unauthorized();
            }
            break;
    }
    throw Failure::unexpected(answer.status);
}

Task<json::object> CrmBridge::login(std::string email, std::string password, bool remember) {
    const auto keep = shared_from_this();
    // Raising the epoch before anything else makes coroutines that still hold an older generation
    // give up at their next check.
    const std::int64_t generation = ++epoch_;
    renewal_.drop();
    // The old token must be read before forgetSession erases it, or there would be nothing left to
    // revoke.
    const std::optional<std::string> old = currentTokenOrNone();
    forgetSession();
    emptyNoteFiles();
    if (old) co_await revoke(*old);
    if (epoch_ != generation) throw Failure::sessionChanged();

    auto [token, answer] = co_await issue(email, password);
    if (epoch_ != generation) {
        co_await revoke(token);
        throw Failure::sessionChanged();
    }
    std::exception_ptr failure;
    try {
        if (!remember) {
            temporaryToken_ = token;
        } else {
            // A remembered session needs the account id, since renewal later compares against it.
            // If a step here throws, the code below clears the remembered login, revokes the token
            // and passes the failure on.
            const std::optional<std::string> account = userID(answer);
            if (!account) throw Failure::network();
            RememberedLogin{email, password, *account}.save(remembered_.get());
            vault_->save(token);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            if (remembered_) remembered_->clear();
        } catch (...) {
        }
        co_await revoke(token);
        std::rethrow_exception(failure);
    }

    json::object result;
    const json::value* user = answer.if_contains("user");
    result["user"] = user ? *user : json::value(json::object{});
    const json::value* expires = answer.if_contains("expires_at");
    result["expires_at"] = expires ? *expires : json::value(nullptr);
    co_return result;
}

Task<json::object> CrmBridge::me() {
    // Keeps the bridge alive while the coroutine is suspended: its frame holds only a raw this
    // pointer, and authenticated relies on its caller for this.
    const auto keep = shared_from_this();
    co_return co_await authenticated("auth/me", {}, "GET", std::nullopt);
}

Task<void> CrmBridge::logout() {
    const auto keep = shared_from_this();
    // The local session is given up before the first wait, so the sign-out does not depend on
    // reaching the server.
    ++epoch_;
    renewal_.drop();
    emptyNoteFiles();
    const std::optional<std::string> old = currentTokenOrNone();
    forgetSession();
    if (old) co_await revoke(*old);
}

}  // namespace zel
