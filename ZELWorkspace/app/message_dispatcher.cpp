// The one entry point of every page message: routing by handler name and mode, the local handlers' gates,
// the updater's messages and the reply step.

#include "app/app_delegate.h"

#include "app/diagnostics_line.h"
#include "app/store_road.h"
#include "platform/freed_memory.h"

#include <chrono>
#include <cstdio>

namespace zel {
namespace {

constexpr std::string_view sessionEnded = "Sesiunea nu mai este activă. Autentifică-te din nou.";

// Who may reach a local handler.
enum class Access { anyone, signedIn, administrator };
// What a handler does in the self-test run once its other gates pass.
enum class InSelfTest { served, refused, ignored };
// The answer of a failed gate after the "id" gate.
enum class Refusal { none, emptyFailure, sessionFailure, profileFailure, accountCreated };

bool isAdministrator(const std::optional<std::string>& account) {
    return account && (*account == "ceo" || *account == "cofounder");
}

}  // namespace

// One row per local handler: its gates, tested from left to right (id, access, self-test, action), and the
// function that serves a message that passed them. Adding a handler is adding a row.
struct AppDelegate::LocalRoute {
    std::string_view name;
    std::string_view pageCall;  // where replies go; empty for handlers that never answer
    bool needsId;
    Access access;
    InSelfTest selfTest;
    bool needsAction;
    Refusal refusal;
    void (*serve)(AppDelegate& app, std::string_view name, const std::string& id, const json::object& body);
};

const AppDelegate::LocalRoute* AppDelegate::localRoute(std::string_view name) {
    constexpr auto road = [](AppDelegate& app, std::string_view name, const std::string& id, const json::object& body) {
        if (const RoadRegister* row = roadRegister(name)) moduleStoreRoundTrip(*row, id, body, app.roadContext());
    };
    constexpr auto register_ = [road](std::string_view name, std::string_view pageCall, Refusal refusal) {
        return LocalRoute{name, pageCall, true, Access::signedIn, InSelfTest::refused, true, refusal, road};
    };
    static constexpr LocalRoute routes[] = {
        register_("finance", "window.zelFinance.resolveResponse", Refusal::emptyFailure),
        register_("logistics", "window.zelLogistics.resolveResponse", Refusal::emptyFailure),
        register_("engineering", "window.zelEngineering.resolveResponse", Refusal::emptyFailure),
        register_("internalServices", "window.zelInternalServices.resolveResponse", Refusal::emptyFailure),
        register_("hospitality", "window.zelHospitality.resolveResponse", Refusal::emptyFailure),
        register_("governance", "window.zelGovernance.resolveResponse", Refusal::emptyFailure),
        register_("workflows", "window.zelWorkflows.resolveResponse", Refusal::emptyFailure),
        register_("procurement", "window.zelProcurement.resolveResponse", Refusal::emptyFailure),
        register_("projectOperations", "window.zelProjectOperations.resolveResponse", Refusal::emptyFailure),
        register_("legalAudit", "window.zelLegalAudit.resolveResponse", Refusal::emptyFailure),
        register_("purchaseSheets", "window.zelPurchaseSheets.resolveResponse", Refusal::sessionFailure),
        {"projectRegistry", "window.zelProjectRegistry.resolveResponse", true, Access::signedIn,
         InSelfTest::refused, true, Refusal::emptyFailure,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             projectRegistryRoundTrip(id, body, app.roadContext());
         }},
        {"hotelDashboard", "window.zelHotelDashboard.resolveResponse", true, Access::signedIn,
         InSelfTest::refused, true, Refusal::sessionFailure,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             app.handleHotelDashboard(body, id);
         }},
        {"legalDocuments", "window.zelLegalDocuments.resolveResponse", true, Access::signedIn,
         InSelfTest::refused, true, Refusal::sessionFailure,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             app.handleLegalDocuments(body, id);
         }},
        {"accountCreate", "window.zelAccountCreated", true, Access::administrator, InSelfTest::refused, false,
         Refusal::accountCreated,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             app.handleAccountCreate(body, id);
         }},
        {"manualSave", "window.zelManualStore.resolveResponse", true, Access::signedIn, InSelfTest::refused,
         false, Refusal::emptyFailure,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             app.handleManualSave(body, id);
         }},
        // The profile's own checks come before the self-test refusal, so the handler makes that refusal itself.
        {"profileSave", "window.zelProfileStore.resolveResponse", true, Access::signedIn, InSelfTest::served,
         false, Refusal::profileFailure,
         [](AppDelegate& app, std::string_view, const std::string& id, const json::object& body) {
             app.handleProfileSave(body, id);
         }},
        {"attachmentOpen", "", false, Access::signedIn, InSelfTest::served, false, Refusal::none,
         [](AppDelegate& app, std::string_view, const std::string&, const json::object& body) {
             app.handleAttachmentOpen(body);
         }},
        // A sign-out carries no id: the handler checks the id of every other authentication message itself.
        {"authentication", "window.zelAuth.resolveResponse", false, Access::anyone, InSelfTest::served, false,
         Refusal::none,
         [](AppDelegate& app, std::string_view, const std::string&, const json::object& body) {
             app.handleAuthentication(body);
         }},
        {"preferences", "", false, Access::anyone, InSelfTest::ignored, false, Refusal::none,
         [](AppDelegate& app, std::string_view, const std::string&, const json::object& body) {
             app.handlePreferences(body);
         }},
        {"diagnostics", "", false, Access::anyone, InSelfTest::served, false, Refusal::none,
         [](AppDelegate& app, std::string_view, const std::string&, const json::object& body) {
             app.handleDiagnostics(body);
         }},
        {"appUpdates", "", false, Access::anyone, InSelfTest::served, false, Refusal::none,
         [](AppDelegate& app, std::string_view, const std::string&, const json::object& body) {
             app.handleAppUpdates(body);
         }},
    };
    for (const LocalRoute& route : routes)
        if (route.name == name) return &route;
    return nullptr;
}

void AppDelegate::didReceiveScriptMessage(std::string_view handler, std::optional<json::value> body) noexcept {
    try {
        // Only an object body is a message; anything else (an unreadable body included) is ignored.
        if (!body || !body->is_object()) return;
        dispatch(handler, body->as_object());
        releaseFreedMemoryWhenIdle();  // also after a request answered later, or never
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL message %.*s: %s\n", static_cast<int>(handler.size()), handler.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "ZEL message %.*s failed\n", static_cast<int>(handler.size()), handler.data());
    }
}

void AppDelegate::dispatch(std::string_view name, const json::object& body) {
    if (name == "crm") {
        handleCrm(body);
        return;
    }
    if (serverStaging_ || serverLive()) {
        const bool staysLocal = serverLive() && (name == "preferences" || name == "appUpdates" || name == "diagnostics");
        if (!staysLocal) {
            handleServerStaging(name, body);
            return;
        }
    }
    dispatchLocal(name, body);
}

void AppDelegate::dispatchLocal(std::string_view name, const json::object& body) {
    const LocalRoute* route = localRoute(name);
    if (!route) return;  // "workspace" and unknown names: no effect, no answer

    std::string id;
    if (route->needsId) {
        auto found = body.find("id");
        if (found == body.end() || !found->value().is_string()) return;
        id = std::string(found->value().get_string());
    }

    auto refuse = [&] {
        switch (route->refusal) {
            case Refusal::none: return;
            case Refusal::emptyFailure: sendReply({json::value(id), false, json::object{}}, route->pageCall); return;
            case Refusal::sessionFailure:
                sendReply({json::value(id), false, json::object{{"error", sessionEnded}}}, route->pageCall);
                return;
            case Refusal::profileFailure: sendReply({json::value(id), false}, route->pageCall); return;
            case Refusal::accountCreated:
                sendReply({json::value(id), false, localAccountsList()}, route->pageCall);
                return;
        }
    };

    const bool allowed = route->access == Access::anyone ||
                         (route->access == Access::signedIn && authenticatedAccountId_) ||
                         (route->access == Access::administrator && isAdministrator(authenticatedAccountId_));
    if (!allowed) return refuse();
    if (selfTest_ && route->selfTest == InSelfTest::refused) return refuse();
    if (selfTest_ && route->selfTest == InSelfTest::ignored) return;
    if (route->needsAction) {
        auto action = body.find("action");
        if (action == body.end() || !action->value().is_string()) return refuse();
    }

    route->serve(*this, name, id, body);
}

RoadContext AppDelegate::roadContext() {
    return {stores_, environment_.bundle, *authenticatedAccountId_, authenticatedAccountName_,
            [this](const json::array& reply, std::string_view pageCall) { sendReply(reply, pageCall); }};
}

void AppDelegate::handleAppUpdates(const json::object& body) {
    auto* updates = scheduledUpdates_.get();
    auto action = body.find("action");
    if (!updates || action == body.end() || !action->value().is_string()) return;
    const auto& name = action->value().get_string();
    if (name == "check") updates->checkNow();
    else if (name == "status") updates->publish();
    else if (name == "download") updates->openDownload();
    else if (name == "install") updates->startUpdate();
    else if (name == "cancel") updates->cancelUpdate();
}

void AppDelegate::handleDiagnostics(const json::object& body) {
    auto error = body.find("error");
    if (error == body.end() || !error->value().is_string()) return;
    const std::string line = app::diagnosticsLine(error->value().get_string());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (selfTest_) {
        if (ui_) ui_->exit(1);
        std::_Exit(1);
    }
}

void AppDelegate::sendReply(const json::array& reply, std::string_view pageCall) {
    auto text = json::serializeAscii(reply);  // a reply that cannot be written is not sent
    if (!text || !webView_) return;
    // The same call as pageCall(...reply), with the reply crossing as JSON text rather than as script.
    webView_->callWithJsonArguments(pageCall, std::move(*text));
    releaseFreedMemoryWhenIdle();
}

void AppDelegate::releaseFreedMemoryWhenIdle() {
    // The large blocks a large request frees stay for the next one; 20 s after the last request that read,
    // built or answered a large store they go back to the system. Small requests, such as a page polling, do
    // not hold them back.
    if (memory::takeLargeWork())
        releaseIdleMemory_ = Timer::once(std::chrono::seconds(20), [] { memory::releaseFreedBlocks(); });
}

}  // namespace zel
