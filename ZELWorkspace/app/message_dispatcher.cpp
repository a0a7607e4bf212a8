// The one entry point of every page message: routing by handler name and mode, the local handlers' gates,
// the updater's messages and the reply step.

#include "app/app_delegate.h"

#include "app/diagnostics_line.h"
#include "app/manual_access.h"
#include "app/page_handlers.h"
#include "app/store_road.h"
#include "platform/freed_memory.h"

#include <chrono>
#include <cstdio>

namespace zel {
namespace {

using handlers::Access;
using handlers::InSelfTest;
using handlers::Local;
using handlers::PageHandler;
using handlers::Refusal;

constexpr std::string_view sessionEnded = "Sesiunea nu mai este activă. Autentifică-te din nou.";

}  // namespace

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
    const PageHandler* handler = handlers::find(name);
    // A name the page has no handler for goes where any server-road message goes, and is ignored locally.
    const handlers::Road road = handler ? handler->road : handlers::Road::server;
    if (road == handlers::Road::crm) {
        handleCrm(body);
        return;
    }
    const bool local = road == handlers::Road::localInLive ? !serverStaging_ : !serverStaging_ && !serverLive();
    if (!local) {
        handleServerStaging(name, body);
        return;
    }
    if (handler) dispatchLocal(*handler, body);
}

void AppDelegate::dispatchLocal(const PageHandler& handler, const json::object& body) {
    if (handler.local == Local::ignored) return;  // "workspace": no effect, no answer
    const handlers::Gates& gates = handler.gates;

    std::string id;
    if (gates.needsId) {
        auto found = body.find("id");
        if (found == body.end() || !found->value().is_string()) return;
        id = std::string(found->value().get_string());
    }

    const std::string_view pageCall = handlers::pageCall(handler);
    auto refuse = [&] {
        switch (gates.refusal) {
            case Refusal::none: return;
            case Refusal::emptyFailure: sendReply({json::value(id), false, json::object{}}, pageCall); return;
            case Refusal::sessionFailure:
                sendReply({json::value(id), false, json::object{{"error", sessionEnded}}}, pageCall);
                return;
            case Refusal::profileFailure: sendReply({json::value(id), false}, pageCall); return;
            case Refusal::accountCreated: sendReply({json::value(id), false, localAccountsList()}, pageCall); return;
        }
    };

    const bool allowed = gates.access == Access::anyone ||
                         (gates.access == Access::signedIn && authenticatedAccountId_) ||
                         (gates.access == Access::administrator && authenticatedAccountId_ &&
                          app::isAccountAdministrator(*authenticatedAccountId_));
    if (!allowed) return refuse();
    if (selfTest_ && gates.selfTest == InSelfTest::refused) return refuse();
    if (selfTest_ && gates.selfTest == InSelfTest::ignored) return;
    if (gates.needsAction) {
        auto action = body.find("action");
        if (action == body.end() || !action->value().is_string()) return refuse();
    }

    switch (handler.local) {
        case Local::ignored: return;
        case Local::storeRoad:
            if (const RoadRegister* road = roadRegister(handler)) moduleStoreRoundTrip(*road, id, body, roadContext());
            return;
        case Local::projectList: return projectRegistryRoundTrip(id, body, roadContext());
        case Local::hotelDashboard: return handleHotelDashboard(body, id);
        case Local::legalDocuments: return handleLegalDocuments(body, id);
        case Local::accountCreate: return handleAccountCreate(body, id);
        case Local::manualSave: return handleManualSave(body, id);
        case Local::profileSave: return handleProfileSave(body, id);
        case Local::attachmentOpen: return handleAttachmentOpen(body);
        case Local::authentication: return handleAuthentication(body);
        case Local::preferences: return handlePreferences(body);
        case Local::diagnostics: return handleDiagnostics(body);
        case Local::appUpdates: return handleAppUpdates(body);
    }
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
