// The page's messages in the server modes: which workspace server operation serves each handler, one task per
// answered message, the reply forms and the error reply rule.

#include "app/app_delegate.h"
#include "app/page_handlers.h"
#include "common/json_reads.h"
#include "remote/remote_workspace.h"
#include "app/server/server_roads.h"

#include <optional>
#include <utility>

namespace zel {
namespace server {
namespace {

constexpr std::string_view notAvailableText = "Acest modul nu este încă disponibil în mediul de test al serverului.";

// These requests go to serveFile, which opens a window or save panel here; a "preview" for another
// module is passed to the server like any other action.
bool isFileRequest(std::string_view module, std::string_view action) {
    return (module == "drive" || module == "tasks") && (action == "preview" || action == "download");
}

// The member under key taken out of the message, or fallback when it is missing (any type: "content",
// "profile") or, with objectOnly, not an object ("payload", "account").
json::value takeMember(json::object& body, std::string_view key, json::value fallback, bool objectOnly = false) {
    json::value* found = body.if_contains(key);
    if (!found || (objectOnly && !found->is_object())) return fallback;
    // The key stays in the body with its value moved out, so each member can be taken once.
    return std::move(*found);
}

json::object takeObject(json::object& body, std::string_view key) {
    // as_object() cannot fail: with objectOnly set, takeMember returns either an object or the
    // empty object given as fallback. A payload of "abc" thus becomes {}.
    return std::move(takeMember(body, key, json::object(), true).as_object());
}

json::object wrapped(std::string_view key, json::value value) {
    json::object object;
    object[key] = std::move(value);
    return object;
}

json::object errorObject(std::string description) {
    json::object object;
    object["error"] = std::move(description);
    return object;
}

// The request is held by reference across every wait; this works because serve owns it and stays
// suspended until this task ends.
Task<void> route(const Request& request, json::object body) {
    RemoteWorkspace& client = *request.client;
    const handlers::PageHandler* handler = handlers::find(request.name);
    // An unknown name gets the road none and leaves at the first case of the switch, which is why
    // the later cases use handler without a null check.
    const handlers::Server road = handler ? handler->server : handlers::Server::none;
    const std::string& id = request.id;

    // Comes before any member is taken out, since signIn needs the body whole.
    if (road == handlers::Server::signIn) {
        co_await signIn(request, std::move(body));
        co_return;
    }

    const std::optional<std::string_view> moduleText = common::text(body, "module");
    const std::string module(moduleText.value_or(""));
    const std::string action(common::text(body, "action").value_or(""));
    json::object payload = takeObject(body, "payload");

    // Nothing has waited yet: the delegate is still there.
    const bool live = request.delegate->serverLive();
    // The live flag was read before the first wait because the delegate may be gone after one;
    // from here on it is reached through the request's reply methods, which check for that.
    switch (road) {
        case handlers::Server::none:
        case handlers::Server::signIn: co_return;
        case handlers::Server::workspace: {
            // Tests for presence, not content: a module of "" is still sent to the server, while a
            // missing one ends here.
            if (!moduleText) co_return;  // no road, no answer
            if (isFileRequest(module, action)) {
                co_await serveFile(request, module, action, std::move(payload));
                co_return;
            }
            json::object answer = co_await client.native(module, action, std::move(payload));
            request.reply(handler->pageObject, replyOf(id, true, std::move(answer)));
            co_return;
        }
        case handlers::Server::accounts: {
            if (!live) co_return;
            // A message without an account sends an empty object, which differs from the
            // std::nullopt that signIn passes to fetch the list.
            json::object answer = co_await client.accounts(takeObject(body, "account"));
            json::value accounts = takeMember(answer, "accounts", json::array());
            request.replyByFunction(replyOf(id, true, std::move(accounts)));
            co_return;
        }
        case handlers::Server::manual: {
            if (!live) co_return;
            // Content of any type is passed on as it came: "x" is sent as {"content": "x"}, and a
            // missing one as {"content": {}}.
            json::object saved = wrapped("content", takeMember(body, "content", json::object()));
            json::object answer = co_await client.native("manual", "save", std::move(saved));
            request.reply(handler->pageObject, replyOf(id, true, std::move(answer)));
            co_return;
        }
        case handlers::Server::profiles: {
            if (!live) co_return;
            json::object saved = wrapped("profile", takeMember(body, "profile", json::object()));
            // The server's answer is dropped: returning without an exception counts as saved, and
            // the page gets the two-element [id, true].
            co_await client.native("profiles", "save", std::move(saved));
            json::array arguments;
            arguments.emplace_back(id);
            arguments.emplace_back(true);
            request.reply(handler->pageObject, arguments);
            co_return;
        }
        case handlers::Server::projects: {
            // Projects, like purchases and workspace, are served whether or not the server is
            // live.
            json::object answer = co_await client.projects(action, std::move(payload));
            request.reply(handler->pageObject, replyOf(id, true, std::move(answer)));
            co_return;
        }
        case handlers::Server::purchases: {
            json::object answer = co_await client.purchases(action, std::move(payload));
            request.reply(handler->pageObject, replyOf(id, true, std::move(answer)));
            co_return;
        }
        case handlers::Server::module: {
            // Unlike accounts, manual and profiles, which stay silent when the server is not live,
            // this road answers with a refusal.
            if (!live) {
                request.reply(handler->pageObject, replyOf(id, false, errorObject(std::string(notAvailableText))));
                co_return;
            }
            // The module name comes from the handler table; a "module" in the message is ignored
            // here.
            json::object answer = co_await client.native(std::string(handler->serverModule), action, std::move(payload));
            request.reply(handler->pageObject, replyOf(id, true, std::move(answer)));
            co_return;
        }
    }
}

// The request task of one message: its road, and the error reply rule for whatever the road throws.
Task<void> serve(Request request, json::object body) {
    // The task is spawned and nobody awaits it, so every failure has to be turned into a reply
    // here.
    try {
        co_await route(request, std::move(body));
    } catch (...) {
        if (!request.gone()) request.replyFailure(std::current_exception());
    }
}

}  // namespace

std::string failureDescription(std::exception_ptr error) {
    // Rethrowing is the way to get at the type behind an exception_ptr.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();  // RemoteWorkspaceFailure: its own text; the platform's errors: their description
    } catch (...) {
        return "Cererea a eșuat.";
    }
}

void Request::reply(std::string_view pageObject, const json::array& arguments) const {
    if (!gone()) delegate->sendOptionalReply(arguments, pageObject);
}

void Request::replyByFunction(const json::array& arguments) const {
    // Needs a name that the handler table knows, as find() is dereferenced at once; route and
    // replyFailure both establish that before calling.
    if (!gone()) delegate->sendReply(arguments, handlers::pageCall(*handlers::find(name)));
}

void Request::replyFailure(std::exception_ptr error) const {
    std::string description = failureDescription(error);
    const handlers::PageHandler* handler = handlers::find(name);
    if (!handler) return;
    // Sign-in has its own shape, [id, {"ok": false, "error": text}], matching the two-element
    // answer of a completed sign-in.
    if (handler->server == handlers::Server::signIn) {
        json::object failed;
        failed["ok"] = false;
        failed["error"] = std::move(description);
        json::array arguments;
        arguments.emplace_back(id);
        arguments.emplace_back(std::move(failed));
        reply(handler->pageObject, arguments);
        return;
    }
    if (handler->answer == handlers::Answer::resolveResponse) {
        reply(handler->pageObject, replyOf(id, false, errorObject(std::move(description))));
    }
    // This form carries an empty list in place of the description, so the page learns only that
    // the call failed. A handler with neither answer kind gets no error reply.
    if (handler->answer == handlers::Answer::function) replyByFunction(replyOf(id, false, json::array()));
}

}  // namespace server

void AppDelegate::sendOptionalReply(const json::array& reply, std::string_view pageObject) {
    std::string pageCall;
    // "window." takes 7 characters and "?.resolveResponse" 17, together 24, so 25 extra avoids a
    // second allocation.
    pageCall.reserve(pageObject.size() + 25);
    // The "?." makes the expression undefined, rather than an error, when the page has no such
    // object.
    pageCall.append("window.").append(pageObject).append("?.resolveResponse");
    sendReply(reply, pageCall);
}

void AppDelegate::handleServerStaging(std::string_view name, const json::object& body) {
    std::shared_ptr<RemoteWorkspace> client = remoteWorkspace();
    if (!client) return;  // no server client this run: nothing is served, not even a sign-out

    // Handled ahead of the id check, because a sign-out gets no reply and so needs no id.
    if (name == "authentication" && common::isTrue(common::member(body, "logout"))) {
        server::signOut(*this, std::move(client));
        return;
    }

    const std::optional<std::string_view> id = common::text(body, "id");
    if (!id) return;
    // Name and id are copied into strings, since the views belong to the caller and the task can
    // outlast this call.
    server::Request request{this, alive_, ui_, environment_.places.temporaryFolder, std::move(client),
                            std::string(name), std::string(*id)};
    // The body is copied for the same reason: serve takes it by value and moves members out of its
    // own copy.
    spawn(server::serve(std::move(request), body));
}

}  // namespace zel
