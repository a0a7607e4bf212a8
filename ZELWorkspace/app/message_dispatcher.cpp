// The one entry point of every page message: routing by handler name and mode, the local handlers' gates,
// the updater's messages and the reply step.

#include "app/app_delegate.h"

#include "app/diagnostics_line.h"
#include "app/manual_access.h"
#include "app/page_handlers.h"
#include "app/store_road.h"
#include "platform/background_queue.h"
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
        // While a register request is served off the main thread, every message waits its turn (see serveRoad).
        if (roadBusy_) {
            heldMessages_.push_back({std::string(handler), std::move(*body)});
            return;
        }
        take(handler, body->as_object());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL message %.*s: %s\n", static_cast<int>(handler.size()), handler.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "ZEL message %.*s failed\n", static_cast<int>(handler.size()), handler.data());
    }
}

void AppDelegate::take(std::string_view handler, const json::object& body) {
    dispatch(handler, body);
    releaseFreedMemoryWhenIdle();  // also after a request answered later, or never
}

void AppDelegate::serveRegistersInBackground() {
    if (!roadQueue_) roadQueue_ = std::make_unique<BackgroundQueue>();
}

void AppDelegate::finishBackgroundWork() {
    if (roadQueue_) roadQueue_->finish();
}

bool AppDelegate::largeStore(std::initializer_list<std::filesystem::path> files) {
    // Below this a request costs the main thread a few milliseconds, less than handing it to the queue's thread
    // and back would add to its answer.
    constexpr std::uintmax_t largeFrom = 1024 * 1024;
    std::uintmax_t total = 0;
    for (const auto& file : files) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (!error) total += size;
    }
    return total >= largeFrom;
}

void AppDelegate::serveRoad(bool large, std::function<void(const RoadContext&)> serve) {
    if (!roadQueue_ || !large) return serve(roadContext());
    // The request is read, changed, written and answered on the queue's thread while the main loop goes on
    // drawing and taking input. Until its answer has been handed to the page, every page message waits and is
    // then taken in the order it came, as if this request had been served on the spot: requests to a store are
    // answered in the order they came, and each sees the account and the files as the messages before it left
    // them. The account is the one signed in now, when the request's turn has come.
    struct Served {
        std::string actor;
        std::string name;
        std::optional<json::Text> reply;
        std::string pageCall;
    };
    auto served = std::make_shared<Served>(Served{*authenticatedAccountId_, authenticatedAccountName_, {}, {}});
    roadBusy_ = true;
    roadQueue_->post(
        [this, served, serve = std::move(serve)] {
            const RoadContext context{stores_, environment_.bundle, served->actor, served->name,
                                      [&](const json::array& reply, std::string_view pageCall) {
                                          served->reply = json::serializeAscii(reply);
                                          served->pageCall = pageCall;
                                      }};
            serve(context);
        },
        [this, served] {
            if (served->reply && webView_) webView_->callWithJsonArguments(served->pageCall, std::move(*served->reply));
            releaseFreedMemoryWhenIdle();
            roadBusy_ = false;
            takeHeldMessages();
        });
}

void AppDelegate::takeHeldMessages() {
    while (!roadBusy_ && !heldMessages_.empty()) {
        HeldMessage message = std::move(heldMessages_.front());
        heldMessages_.pop_front();
        try {
            take(message.handler, message.body.as_object());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ZEL message %s: %s\n", message.handler.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "ZEL message %s failed\n", message.handler.c_str());
        }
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
            if (const RoadRegister* road = roadRegister(handler)) {
                serveRoad(largeStore({stores_.*handler.file}), [road, id, body](const RoadContext& context) {
                    moduleStoreRoundTrip(*road, id, body, context);
                });
            }
            return;
        case Local::projectList: {
            // The project list also reads the names of older records from three other registers.
            const bool large = largeStore({stores_.*handler.file, stores_.legalAuditFile, stores_.projectOperationsFile,
                                           stores_.purchaseSheetsFile});
            return serveRoad(large, [id, body](const RoadContext& context) {
                projectRegistryRoundTrip(id, body, context);
            });
        }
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
