#pragma once
// The server modes' roads of the page's messages: the router, sign-in and sign-out, and the file road. What
// they share: one message on its way through the workspace server, its reply forms and the error reply rule.

#include "app/reply.h"
#include "platform/json.h"
#include "platform/task.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zel {

class AppDelegate;
class RemoteWorkspace;
class UserInterface;

namespace server {

// One page message that gets an answer. The application delegate may be gone by the time the server answers,
// so every use of it after a wait checks gone() first.
struct Request {
    AppDelegate* delegate = nullptr;
    std::weak_ptr<bool> alive;  // expires with the delegate
    UserInterface* ui = nullptr;
    std::filesystem::path temporaryFolder;
    std::shared_ptr<RemoteWorkspace> client;
    std::string name;  // the handler name
    std::string id;    // the page's request id, echoed in every answer

    bool gone() const noexcept { return alive.expired(); }
    // window.<pageObject>?.resolveResponse(...arguments); nothing once the delegate is gone.
    void reply(std::string_view pageObject, const json::array& arguments) const;
    // window.<answer function>(...arguments), a plain call of the page function that hears the handler
    // (zelAccountCreated).
    void replyByFunction(const json::array& arguments) const;
    // The error reply rule: exactly one answer for a failure, by handler name.
    void replyFailure(std::exception_ptr error) const;
};


// The text the user sees for a failure: the client's own text (the server's for a failure status), else the
// platform's own description.
std::string failureDescription(std::exception_ptr error);

// Sign-out: advances the authentication counter, takes the signed-in account's CRM client, clears the account,
// and signs out of the workspace server and of the CRM side by side. Answers nothing.
void signOut(AppDelegate& delegate, std::shared_ptr<RemoteWorkspace> client);

// Sign-in: activation, resume or password sign-in, completed in server live mode with the manual, tasks,
// profiles and accounts; records the account unless a newer sign-in or a sign-out came meanwhile. Answers
// zelAuth on success; a failure is thrown for the error reply rule.
Task<void> signIn(const Request& request, json::object body);

// Preview or download of a file of the server's "drive" or "tasks" module, fetched with its digest and
// verified. Answers zelWorkspace on success; a failure is thrown for the error reply rule.
Task<void> serveFile(const Request& request, std::string module, std::string action, json::object payload);

}  // namespace server
}  // namespace zel
