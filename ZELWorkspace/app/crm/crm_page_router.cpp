// "crm": the page's CRM requests. A message is admitted only for the signed-in account and its CRM client;
// its action then runs as one task on the main thread, reads the payload keys its row needs, calls the client
// and answers [id, ok, content] through window.zelCrm?.resolveResponse.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "common/base64.h"
#include "crm/crm_bridge.h"
#include "app/crm/crm_panels.h"
#include "platform/task.h"
#include "common/json_reads.h"

#include <exception>
#include <utility>

namespace zel {
namespace {

// What one admitted message's task works with.
struct CrmCall {
    std::string action;
    json::object payload;
    std::shared_ptr<CrmBridge> bridge;
    UserInterface* ui;
    std::filesystem::path temporaryFolder;
    crm::StillSignedIn stillSignedIn;
    crm::Reply reply;
};

[[noreturn]] void refuse() { throw CrmFailure::invalidRequest(); }

json::object errorContent(std::string text) {
    json::object content;
    content["error"] = std::move(text);
    return content;
}

std::string requiredText(const json::object& payload, std::string_view key) {
    const std::optional<std::string_view> text = common::text(payload, key);
    if (!text) refuse();
    return std::string(*text);
}

json::object requiredObject(const json::object& payload, std::string_view key) {
    const json::value* value = payload.if_contains(key);
    if (!value || !value->is_object()) refuse();
    return value->get_object();
}

// Missing or anything but an object counts as an empty object (no query, no payload).
json::object objectOrEmpty(const json::object& payload, std::string_view key) {
    const json::value* value = payload.if_contains(key);
    return value && value->is_object() ? value->get_object() : json::object{};
}

std::string clientKey(const json::object& payload) {
    std::string key = requiredText(payload, "client_key");
    if (!CrmBridge::validClientKey(key)) refuse();
    return key;
}

std::vector<std::string> noteFiles(const json::object& payload) {
    std::vector<std::string> files;
    const json::value* value = payload.if_contains("files");
    if (!value) return files;
    if (!value->is_array()) refuse();
    for (const json::value& file : value->get_array()) {
        if (!file.is_string()) refuse();
        files.emplace_back(file.get_string());
    }
    return files;
}

std::optional<CrmBridge::Offer> noteOffer(const json::object& payload) {
    const json::value* value = payload.if_contains("offer");
    if (!value) return std::nullopt;
    if (!value->is_object()) refuse();
    CrmBridge::Offer offer;
    for (const auto& field : value->get_object()) {
        if (!field.value().is_string()) refuse();
        offer.emplace(field.key(), field.value().get_string());
    }
    return offer;
}

// "crm/clients/<key>/note-attachments/<id>" of a valid client key and a whole attachment id above 0.
std::string attachmentPath(const json::object& payload) {
    const std::string key = clientKey(payload);
    const std::optional<std::int64_t> id = common::integer(payload.if_contains("attachment_id"));
    if (!id || *id <= 0) refuse();
    return "crm/clients/" + key + "/note-attachments/" + std::to_string(*id);
}

json::object filesContent(json::array files) {
    json::object content;
    content["files"] = std::move(files);
    return content;
}

json::object okContent() {
    json::object content;
    content["ok"] = true;
    return content;
}

// A CRM answer that arrives after the account that asked was signed out (or another signed in) belongs to
// nobody on the page now: nothing of it is shown, saved or answered.
void requireStillSignedIn(const CrmCall& call) {
    if (!call.stillSignedIn()) throw CrmFailure::sessionChanged();
}

UserInterface& interfaceOf(const CrmCall& call) {
    if (!call.ui) throw CrmFailure::unavailable();  // no window yet: no panel can be shown
    return *call.ui;
}

// Runs the action; gives the success content, or nothing when a panel took over the answer.
Task<std::optional<json::object>> perform(CrmCall& call) {
    const std::string& action = call.action;
    const json::object& payload = call.payload;
    CrmBridge& bridge = *call.bridge;

    if (action == "login") {
        std::string email = requiredText(payload, "email");
        std::string password = requiredText(payload, "password");
        if (email.empty() || password.empty()) refuse();
        const json::value* remember = payload.if_contains("remember");
        co_return co_await bridge.login(std::move(email), std::move(password), remember && remember->is_bool() && remember->get_bool());
    }
    if (action == "me") co_return co_await bridge.me();
    if (action == "logout") {
        co_await bridge.logout();
        co_return okContent();
    }
    if (action == "get") {
        std::string path = requiredText(payload, "path");
        co_return co_await bridge.get(std::move(path), objectOrEmpty(payload, "query"));
    }
    if (action == "task") {
        std::string path = requiredText(payload, "path");
        co_return co_await bridge.addTask(std::move(path), requiredObject(payload, "task"));
    }
    if (action == "status") {
        std::string path = requiredText(payload, "path");
        co_return co_await bridge.updateStatus(std::move(path), requiredText(payload, "status"));
    }
    if (action == "followup") {
        std::string path = requiredText(payload, "path");
        co_return co_await bridge.applyFollowup(std::move(path), requiredObject(payload, "followup"));
    }
    if (action == "note") {
        std::string path = requiredText(payload, "path");
        std::string note = requiredText(payload, "note");
        std::vector<std::string> files = noteFiles(payload);
        std::optional<CrmBridge::Offer> offer = noteOffer(payload);
        co_return co_await bridge.addNote(std::move(path), std::move(note), std::move(files), std::move(offer));
    }
    if (action == "pickNoteFiles") {
        std::string key = clientKey(payload);
        crm::pickNoteFiles(interfaceOf(call), call.bridge, std::move(key), call.stillSignedIn, call.reply);
        co_return std::nullopt;
    }
    if (action == "stageNoteData") {
        const std::string key = clientKey(payload);
        const std::string name = requiredText(payload, "name");
        const std::optional<std::vector<std::uint8_t>> bytes = common::base64::decode(requiredText(payload, "data_base64"));
        if (!bytes || bytes->empty()) refuse();
        co_return filesContent(bridge.stageNoteData(std::string(bytes->begin(), bytes->end()), name, key));
    }
    if (action == "removeNoteFile") {
        const std::string key = requiredText(payload, "client_key");  // the client checks its form
        const std::string file = requiredText(payload, "file_id");
        co_return filesContent(bridge.removeNoteFile(file, key));
    }
    if (action == "clearNoteFiles") {
        bridge.clearNoteFiles(clientKey(payload));
        co_return okContent();
    }
    if (action == "downloadNoteAttachment" || action == "previewNoteAttachment") {
        std::string path = attachmentPath(payload);
        const std::string name = requiredText(payload, "name");
        UserInterface& ui = interfaceOf(call);
        std::string bytes = co_await bridge.downloadNoteAttachment(std::move(path));
        requireStillSignedIn(call);
        if (action == "previewNoteAttachment") {
            co_return crm::previewAttachment(ui, call.temporaryFolder, std::move(bytes), name, call.stillSignedIn);
        }
        crm::saveAttachment(ui, std::move(bytes), name, call.stillSignedIn, call.reply);
        co_return std::nullopt;
    }
    if (action == "imobiliareImport") co_return co_await bridge.importImobiliare(payload);
    if (action == "import") co_return co_await bridge.importClients(payload);
    if (action == "export") {
        json::object query = objectOrEmpty(payload, "query");
        UserInterface& ui = interfaceOf(call);
        json::object answer = co_await bridge.get("crm/export", std::move(query));
        requireStillSignedIn(call);
        co_return crm::saveExport(ui, std::move(answer), call.stillSignedIn, call.reply);
    }
    refuse();
}

// One message's task: every outcome, a thrown one included, ends in the call's one answer.
Task<void> run(CrmCall call) {
    std::optional<json::object> content;
    std::exception_ptr failure;
    try {
        content = co_await perform(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        call.reply(false, errorContent(crm::describe(failure)));
    } else if (content) {
        call.reply(true, std::move(*content));
    }
}

}  // namespace

void AppDelegate::handleCrm(const json::object& body) {
    const std::optional<std::string_view> id = common::text(body, "id");
    if (!id) return;  // nothing to answer to: the page's own time-out ends the call

    // The one answer of this message; a second one, or one after the delegate is gone, is dropped.
    crm::Reply reply = [this, alive = std::weak_ptr<bool>(alive_), id = std::string(*id),
                        sent = std::make_shared<bool>(false)](bool ok, json::object content) {
        if (*sent || alive.expired()) return;
        *sent = true;
        try {
            json::array answer;
            answer.reserve(3);
            answer.emplace_back(id);
            answer.emplace_back(ok);
            answer.emplace_back(std::move(content));
            // An answer that cannot be written (text that is not UTF-8, a number that is not finite) still ends
            // the call, as a failure the page words itself; otherwise it would wait out its time-out.
            if (!json::serialize(answer)) answer = {json::value(id), json::value(false), errorContent("")};
            sendOptionalReply(answer, handlers::crm.pageObject);
        } catch (...) {
            // Nothing more can be done from here; the page's time-out ends the call.
        }
    };

    const std::optional<std::string_view> account = common::text(body, "account");
    std::shared_ptr<CrmBridge> bridge;
    if (account && authenticatedAccountId_ && *account == *authenticatedAccountId_) {
        bridge = crmBridge(*authenticatedAccountId_);
    }
    if (!bridge) return reply(false, errorContent(CrmFailure::unavailable().description()));

    // Every answer of an admitted message, a panel's included, is checked when it is sent: one for an account
    // that is no longer the signed-in one becomes the session-changed failure, with none of its content.
    crm::StillSignedIn sameAccount = stillSignedIn(*authenticatedAccountId_);
    crm::Reply checkedReply = [sameAccount, reply = std::move(reply)](bool ok, json::object content) {
        if (!sameAccount()) return reply(false, errorContent(CrmFailure::sessionChanged().description()));
        reply(ok, std::move(content));
    };
    CrmCall call{std::string(common::textOrEmpty(body, "action")), objectOrEmpty(body, "payload"), std::move(bridge),
                 ui_, environment_.places.temporaryFolder, std::move(sameAccount), std::move(checkedReply)};
    spawn(run(std::move(call)));  // not kept: the task owns what it needs and ends with its answer
}

}  // namespace zel
