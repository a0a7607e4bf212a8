// Sign-in, renewal, authenticated requests and sign-out of the workspace client.
//
// The generation is compared only after waits: the vault operations are synchronous, so nothing can move it
// between two statements that do not co_await.

#include "remote/remote_workspace.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zel {
namespace {

using Kind = RemoteWorkspaceFailure::Kind;

// A token as the server issues it: 64 lower-case hexadecimal characters.
bool isIssuedToken(std::string_view token) {
    // An upper-case digit fails as well: 64 characters with one "A" among them are no token.
    return token.size() == 64 &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The view points into `object`, so it may be used only while that object lives unchanged. A
// missing member and one of another type both come back as nothing.
std::optional<std::string_view> stringMember(const json::object& object, std::string_view key) {
    const json::value* found = object.if_contains(key);
    if (!found || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

// Sending it again cannot repeat a change at the server.
bool replayable(std::string_view method, std::string_view path, const std::optional<json::object>& body) {
    // Whatever is not listed counts as a change: a POST to "/native/tasks" with the action
    // "recipients" may go again, one without a body or with an unlisted action may not.
    if (method == "GET") return true;
    if (method != "POST" || !body) return false;
    const std::optional<std::string_view> action = stringMember(*body, "action");
    if (!action) return false;
    if (path.starts_with("/native/") && *action == "load") return true;
    return path == "/native/tasks" && *action == "recipients";
}

json::object notSignedIn() {
    json::object answer;
    answer["ok"] = false;
    return answer;
}

}  // namespace

// Takes the token by value, so the coroutine owns it during the wait. No failure leaves here, so
// callers can revoke first and still throw their own failure afterwards.
Task<void> RemoteWorkspace::revoke(std::string token) const {
    try {
        co_await send("POST", "/auth/logout", json::object(), std::move(token));
    } catch (...) {
        // The token is given up either way; the server lets it expire.
    }
}

// Signs in without a token and hands out a result only when the token has the issued form and the
// user is an object with a text id.
Task<RemoteWorkspace::Issued> RemoteWorkspace::issue(std::string identifier, std::string password) const {
    json::object body;
    body["username"] = std::move(identifier);
    body["password"] = std::move(password);
    json::object answer = co_await send("POST", "/auth/login", std::move(body), std::nullopt);

    const std::optional<std::string_view> token = stringMember(answer, "token");
    json::value* user = answer.if_contains("user");
    if (!token || !isIssuedToken(*token) || !user || !user->is_object()) throw Failure::invalidResponse();
    const std::optional<std::string_view> id = stringMember(user->get_object(), "id");
    if (!id) throw Failure::invalidResponse();
    co_return Issued{std::string(*token), std::move(user->get_object()), std::string(*id)};
}

// Gives a usable token for the session numbered `generation`; `stale` is the token the server
// rejected, if any. Two requests rejected with token A: the first replaces it by B, the second
// finds B differs from A and gets B without another sign-in.
Task<std::string> RemoteWorkspace::renew(std::int64_t generation, std::optional<std::string> stale) {
    if (loggedOut_ || epoch_ != generation) throw Failure::sessionChanged();

    const std::optional<std::string> current = currentTokenOrNone();
    // Somebody renewed already, or nothing was rejected.
    if (current && (!stale || *current != *stale)) co_return *current;
    // With `stale` set, this point is reached only when the held token is that one or none is
    // held, so no newer token is erased.
    if (stale) {
        // The rejected token is spent; the clear may fail, the renewal replaces it anyway.
        temporaryToken_.reset();
        try {
            vault_->clear();
        } catch (const std::exception&) {
        }
    }

    // The lambda is a plain function, not a coroutine: it reads the login, and throws when there
    // is none, before any renewal is held. It runs only if no renewal is in flight.
    co_return co_await renewal_.token([this, generation]() -> Task<std::string> {
        std::optional<RememberedLogin> login;
        try {
            login = RememberedLogin::read(remembered_.get());
        } catch (const std::exception&) {
            // A login that cannot be read is no login.
        }
        if (!login) throw Failure::unauthenticated();
        return runRenewal(shared_from_this(), std::move(*login), generation);
    });
}

// Works through `self`, kept in its own frame, so the client stays alive for the renewal even when
// the caller that started it is gone.
Task<std::string> RemoteWorkspace::runRenewal(std::shared_ptr<RemoteWorkspace> self, RememberedLogin login,
                                              std::int64_t generation) {
    std::optional<Issued> issued;
    bool refused = false;
    try {
        issued = co_await self->issue(login.identifier, login.password);
    } catch (const Failure& failure) {
        // Only a refusal goes on to forget the login; a failed connection or a server error leaves
        // it for a later renewal.
        if (failure.kind() != Kind::unauthenticated) throw;
        refused = true;
    }
    if (refused) {
        // The remembered password no longer works: forget it, unless a newer session has stored its own.
        if (self->epoch_ == generation && self->remembered_) self->remembered_->clear();
        throw Failure::unauthenticated();
    }

    // A sign-in or sign-out happened during the wait. The new token belongs to no session now, so
    // it is revoked and not saved over what the newer session stored.
    if (self->epoch_ != generation) {
        co_await self->revoke(issued->token);
        throw Failure::sessionChanged();
    }

    if (issued->id != login.account) {
        // The remembered login now signs in somebody else: this session cannot go on as it was.
        try {
            // A failing clear is ignored so that the revocation and the sessionChanged failure
            // still follow.
            if (self->remembered_) self->remembered_->clear();
        } catch (const std::exception&) {
        }
        co_await self->revoke(issued->token);
        throw Failure::sessionChanged();
    }

    // co_await cannot stand in a catch handler, so the failure is carried out of it and rethrown
    // after the revocation.
    std::exception_ptr failure;
    try {
        self->vault_->save(issued->token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::move(issued->token);
    co_await self->revoke(issued->token);
    std::rethrow_exception(failure);
}

// Sends at most twice: once with the held token and, after a 401, once more with a renewed one if
// the request is replayable.
Task<json::object> RemoteWorkspace::authenticated(std::string method, std::string path,
                                                  std::optional<json::object> body) {
    if (loggedOut_) throw Failure::unauthenticated();
    // The session this request belongs to. It is compared again before an answer is returned, so
    // data fetched for one account is not handed to the next.
    const std::int64_t generation = epoch_;
    const std::string token = co_await renew(generation, std::nullopt);
    if (epoch_ != generation) throw Failure::sessionChanged();

    std::optional<json::object> answer;
    try {
        // Passes copies, because the second attempt below needs the same values; that one moves
        // them.
        answer = co_await send(method, path, body, token);
    } catch (const Failure& failure) {
        if (failure.kind() != Kind::unauthenticated) throw;
    }
    if (answer) {
        if (epoch_ != generation) throw Failure::sessionChanged();
        co_return std::move(*answer);
    }

    // The server rejected the token.
    const std::string fresh = co_await renew(generation, token);
    if (epoch_ != generation) throw Failure::sessionChanged();
    // The session is back; a request that may have changed something is left for the user to repeat.
    if (!replayable(method, path, body)) throw Failure::restored();

    try {
        answer = co_await send(std::move(method), std::move(path), std::move(body), fresh);
    } catch (const Failure& failure) {
        if (failure.kind() != Kind::unauthenticated) throw;
    }
    if (answer) {
        if (epoch_ != generation) throw Failure::sessionChanged();
        co_return std::move(*answer);
    }

    // Rejected again: the renewed token is no good either.
    if (epoch_ == generation && currentToken() == fresh) {
        // Reached only while the rejected token is still the one held, so a token another request
        // has renewed meanwhile survives. The remembered login stays, and a later call may renew
        // from it.
        temporaryToken_.reset();
        vault_->clear();
    }
    throw Failure::unauthenticated();
}

// Ends the old session, signs in, stores the result and only then opens the client again.
// `remember` false keeps the token in memory only, true stores the login and the token, and no
// value stores the token alone.
Task<json::object> RemoteWorkspace::login(std::string identifier, std::string password,
                                          std::optional<bool> remember) {
    const auto self = shared_from_this();
    // Raised before the first wait: a request begun at generation 4 finds 5 when it wakes and
    // fails with sessionChanged.
    const std::int64_t generation = ++epoch_;
    loggedOut_ = true;
    renewal_.drop();

    // Read before forgetSession(), so that the old token can still be revoked.
    const std::optional<std::string> old = currentTokenOrNone();
    forgetSession();
    if (old) co_await revoke(*old);
    if (epoch_ != generation) throw Failure::sessionChanged();

    std::optional<Issued> issued;
    try {
        issued = co_await issue(identifier, password);
    } catch (const Failure& failure) {
        // During a sign-in a 401 means a wrong password, not an ended session, so it gets its own
        // text and kind.
        if (failure.kind() == Kind::unauthenticated) throw Failure::http(401, std::string(wrongPasswordText));
        throw;
    }
    if (epoch_ != generation) {
        co_await revoke(issued->token);
        throw Failure::sessionChanged();
    }

    std::exception_ptr failure;
    try {
        if (remember.has_value() && !*remember) {
            temporaryToken_ = issued->token;
        } else {
            // If either save throws, the block below removes the remembered login and revokes the
            // token, so no half-stored session remains in use.
            if (remember.has_value()) RememberedLogin{identifier, password, issued->id}.save(remembered_.get());
            vault_->save(issued->token);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            if (remembered_) remembered_->clear();
        } catch (const std::exception&) {
        }
        co_await revoke(issued->token);
        std::rethrow_exception(failure);
    }

    // Set last, because authenticated() and renew() refuse while it is true; a failure above
    // leaves the client signed out.
    loggedOut_ = false;
    co_return account(issued->user, issued->id);
}

// Needs no token and leaves the session state alone.
Task<json::object> RemoteWorkspace::activate(json::object input) {
    const auto self = shared_from_this();
    json::object body;
    // Only these four members, and only as text, go to the server; a number under "code" is
    // dropped and then refused below as missing.
    for (const std::string_view key : {"stage", "code", "username", "password"}) {
        const json::value* value = input.if_contains(key);
        if (value && value->is_string()) body[key] = *value;
    }
    const std::optional<std::string_view> stage = stringMember(body, "stage");
    if (!stage || (*stage != "check" && *stage != "create") || !body.contains("code")) throw Failure::unsupported();
    co_return co_await send("POST", "/auth/activate", std::move(body), std::nullopt);
}

// Being signed out is an ordinary answer with "ok" false; failures of the request itself are
// thrown.
Task<json::object> RemoteWorkspace::resume() {
    const auto self = shared_from_this();
    if (loggedOut_) co_return notSignedIn();

    bool loginKept = false;
    try {
        loginKept = remembered_ && remembered_->read().has_value();
    } catch (const std::exception&) {
    }
    // Either one is enough: without a token, authenticated() renews from the remembered login.
    if (!currentTokenOrNone() && !loginKept) co_return notSignedIn();

    json::object answer = co_await authenticated("GET", "/me", std::nullopt);
    json::value* user = answer.if_contains("user");
    if (!user || !user->is_object()) throw Failure::invalidResponse();
    const std::optional<std::string_view> id = stringMember(user->get_object(), "id");
    if (!id) throw Failure::invalidResponse();
    co_return account(user->get_object(), std::string(*id));
}

// The local state is cleared before the wait, so the client is signed out even if the server
// cannot be reached.
Task<void> RemoteWorkspace::logout() {
    const auto self = shared_from_this();
    ++epoch_;
    loggedOut_ = true;
    renewal_.drop();
    const std::optional<std::string> old = currentTokenOrNone();
    forgetSession();
    if (old) co_await revoke(*old);
}

// The defaults stand in only for missing members: a null "role" passes on as null, while a
// "department" that is not text becomes empty.
json::object RemoteWorkspace::account(const json::object& user, const std::string& id) {
    json::object record;
    record["ok"] = true;
    record["accountId"] = id;
    const json::value* displayName = user.if_contains("display_name");
    record["displayName"] = displayName ? *displayName : json::value("Cont ZEL");
    const json::value* role = user.if_contains("role");
    record["role"] = role ? *role : json::value("Angajat");
    record["department"] = stringMember(user, "department").value_or("");
    record["manual"] = json::object();
    return record;
}

}  // namespace zel
