#include "app/store_road.h"

#include "app/diagnostics_line.h"
#include "app/json_files.h"
#include "app/manual_access.h"
#include "app/register_inputs.h"
#include "app/reply.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "registers/engineering.h"
#include "registers/finance.h"
#include "registers/governance.h"
#include "registers/hospitality.h"
#include "registers/internal_services.h"
#include "registers/legal_audit.h"
#include "registers/logistics.h"
#include "registers/procurement.h"
#include "registers/project_operations.h"
#include "registers/project_registry.h"
#include "registers/purchase_sheets.h"
#include "registers/size_cap.h"
#include "registers/workflows.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace zel {
namespace {

// A register file as the road reads it: missing is an empty store; a file that exists but is not a readable
// JSON object can be shown as empty but never changed, so nothing of it is lost.
struct StoredRegister {
    json::object store;
    bool changeable = true;
};

// The store is parsed into the request's own arena: its many small parts are carved out of a few large blocks
// and released together when the request is done.
StoredRegister readStore(const std::filesystem::path& file, const boost::json::storage_ptr& arena) {
    StoredObject stored = readStoredObject(file, arena);
    return {std::move(stored.object), stored.changeable()};
}

json::object payloadOf(const json::object& body) {
    auto payload = body.find("payload");
    return payload != body.end() && payload->value().is_object() ? payload->value().get_object() : json::object{};
}

std::string_view actionOf(const json::object& body) { return body.at("action").get_string(); }

RoadInputs gather(unsigned wanted, const RoadContext& context) {
    RoadInputs inputs;
    if (wanted == noInputs) return inputs;
    const json::object manual = app::ManualAccess::load(context.stores.manualFile.parent_path());
    if (wanted & knownAccountsInput) inputs.known = RegisterInputs::knownAccounts(manual);
    if (wanted & techniciansInput) inputs.technicians = RegisterInputs::technicians(manual);
    if (wanted & assignmentsInput) inputs.assignments = RegisterInputs::assignments(context.stores);
    if (wanted & governanceInputs) {
        inputs.manifest = RegisterInputs::documentManifest(context.bundle);
        inputs.manual = manual;
    }
    return inputs;
}

json::object emptyFailure(RoadFailure) { return {}; }

json::object purchaseSheetsFailure(RoadFailure reason) {
    using PurchaseSheets::Invalid;
    const std::string_view text =
        reason == RoadFailure::oversize ? PurchaseSheets::failureText(Invalid::payload) : PurchaseSheets::localFileText;
    return {{"error", text}};
}

// The answers of a register's refusals.
template <class Invalid>
json::object emptyRefusal(Invalid) {
    return {};
}

json::object purchaseSheetsRefusal(PurchaseSheets::Invalid reason) {
    return {{"error", PurchaseSheets::failureText(reason)}};
}

// How each register's operations take a request: its view, and its change, whose refusal (the register's Invalid)
// becomes the answer the page gets. Anything else a change throws is not a refusal and goes on to the road.
template <auto filtered>
void viewOf(json::object& store, const registers::Call& call) {
    filtered(store, call.actor);
}

template <class Invalid, auto apply, json::object (*refusal)(Invalid) = emptyRefusal<Invalid>>
std::optional<json::object> changeOf(json::object& store, const registers::Call& call) {
    try {
        apply(store, call);
    } catch (Invalid reason) {
        return refusal(reason);
    }
    return std::nullopt;
}

void governanceView(json::object& store, const registers::Call& call) {
    Governance::snapshot(store, call.manifest, call.manual, call.actor, call.name);
}

const RoadRegister roads[] = {
    {handlers::purchaseSheets, noInputs, viewOf<&PurchaseSheets::filtered>,
     changeOf<PurchaseSheets::Invalid, &PurchaseSheets::apply, purchaseSheetsRefusal>, purchaseSheetsFailure},
    {handlers::projectOperations, knownAccountsInput, viewOf<&ProjectOperations::filtered>,
     changeOf<ProjectOperations::Invalid, &ProjectOperations::apply>, emptyFailure},
    {handlers::governance, governanceInputs, governanceView, changeOf<Governance::Invalid, &Governance::apply>,
     emptyFailure},
    {handlers::hospitality, knownAccountsInput, viewOf<&Hospitality::filtered>,
     changeOf<Hospitality::Invalid, &Hospitality::apply>, emptyFailure},
    {handlers::workflows, knownAccountsInput, viewOf<&Workflows::filtered>,
     changeOf<Workflows::Invalid, &Workflows::apply>, emptyFailure},
    {handlers::internalServices, knownAccountsInput, viewOf<&InternalServices::filtered>,
     changeOf<InternalServices::Invalid, &InternalServices::apply>, emptyFailure},
    {handlers::finance, noInputs, viewOf<&Finance::filtered>, changeOf<Finance::Invalid, &Finance::apply>,
     emptyFailure},
    {handlers::engineering, techniciansInput | assignmentsInput, viewOf<&Engineering::filtered>,
     changeOf<Engineering::Invalid, &Engineering::apply>, emptyFailure},
    {handlers::logistics, knownAccountsInput | techniciansInput, viewOf<&Logistics::filtered>,
     changeOf<Logistics::Invalid, &Logistics::apply>, emptyFailure},
    {handlers::procurement, noInputs, viewOf<&Procurement::filtered>,
     changeOf<Procurement::Invalid, &Procurement::apply>, emptyFailure},
    {handlers::legalAudit, knownAccountsInput, viewOf<&LegalAudit::filtered>,
     changeOf<LegalAudit::Invalid, &LegalAudit::apply>, emptyFailure},
};

// What one request comes to: "ok" and the result the reply carries.
// A change holds the data folder's lock from its read to its write, so that it is made to the store as it stands
// and no other copy of the program writes in between; nothing when another copy keeps the lock past the wait, or
// it cannot be taken. A load takes none: a file is only ever replaced whole, so a read sees one whole store.
std::optional<files::FolderLock> lockForChange(std::string_view action, const std::filesystem::path& file) {
    if (action == "load") return std::nullopt;
    try {
        return std::optional<files::FolderLock>(std::in_place, file.parent_path());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

struct Answer {
    bool ok;
    json::object result;
};

// The one line an unexpected failure leaves on standard error: the handler and the action, never the payload.
void logUnexpected(std::string_view handler, std::string_view action) {
    std::string what = "unknown failure";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    std::string text(handler);
    text.append(" \"").append(action).append("\": ").append(what);
    const std::string line = app::standardErrorLine("ZEL register road: ", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Read, change, view and write of one message; every way out is an answer. Everything read or built lives in
// the arena, which outlives the answer.
Answer serve(const RoadRegister& road, std::string_view action, const json::object& body, const RoadContext& context,
             const boost::json::storage_ptr& arena) {
    const std::filesystem::path& file = context.stores.*road.handler.file;
    const std::optional<files::FolderLock> lock = lockForChange(action, file);
    if (action != "load" && !lock) return {false, road.failure(RoadFailure::unwritable)};
    StoredRegister stored = readStore(file, arena);
    const bool everyRequest = road.inputs & governanceInputs;
    RoadInputs inputs = everyRequest ? gather(road.inputs, context) : RoadInputs{};
    const json::object payload = payloadOf(body);
    auto call = [&] {
        return registers::Call{.action = action,
                               .payload = payload,
                               .actor = context.actor,
                               .name = context.name,
                               .known = inputs.known,
                               .technicians = inputs.technicians,
                               .assignments = inputs.assignments,
                               .manifest = inputs.manifest,
                               .manual = inputs.manual};
    };

    if (action == "load") {
        road.view(stored.store, call());
        return {true, std::move(stored.store)};
    }
    if (!stored.changeable) return {false, road.failure(RoadFailure::unwritable)};
    if (!everyRequest) inputs = gather(road.inputs, context);

    const registers::Call change = call();
    if (std::optional<json::object> refused = road.change(stored.store, change)) return {false, std::move(*refused)};
    // The cap is measured on exactly the bytes that would be written.
    std::optional<std::string> bytes = json::serialize(stored.store);
    if (!bytes) return {false, road.failure(RoadFailure::unwritable)};
    if (!registers::withinSizeCap(bytes->size())) return {false, road.failure(RoadFailure::oversize)};
    road.view(stored.store, change);
    if (!saveStore(*bytes, file)) return {false, road.failure(RoadFailure::unwritable)};
    return {true, std::move(stored.store)};
}

}  // namespace

const RoadRegister* roadRegister(const handlers::PageHandler& handler) {
    for (const auto& road : roads) {
        if (&road.handler == &handler) return &road;
    }
    return nullptr;
}

bool saveStore(std::string_view bytes, const std::filesystem::path& file) {
    try {
        files::writeAtomically(file, bytes);  // folders 0700, the file 0600 from its first byte
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void moduleStoreRoundTrip(const RoadRegister& road, const std::string& id, const json::object& body,
                          const RoadContext& context) {
    const std::string_view action = actionOf(body);
    json::Arena arena;
    // Made where it stays: an answer assigned over another would copy a whole view out of the arena.
    Answer answer = [&]() -> Answer {
        try {
            return serve(road, action, body, context, arena.storage());
        } catch (...) {
            logUnexpected(road.handler.name, action);
            return {false, road.failure(RoadFailure::unexpected)};
        }
    }();
    context.reply(replyOf(id, answer.ok, std::move(answer.result)), handlers::pageCall(road.handler));
}

// The project list as the request leaves it; nothing when the request fails: a file that is not a list, no
// catalogue, a refusal of the register or a failed write.
std::optional<json::object> projectList(std::string_view action, const json::object& body, const RoadContext& context,
                                        const boost::json::storage_ptr& arena) {
    const std::filesystem::path& file = context.stores.*handlers::projectRegistry.file;
    const std::optional<files::FolderLock> lock = lockForChange(action, file);
    if (action != "load" && !lock) return std::nullopt;
    StoredRegister stored = readStore(file, arena);
    if (!stored.changeable) return std::nullopt;  // the project list refuses every request on such a file
    std::optional<json::array> seeds = RegisterInputs::seeds(context.bundle);
    if (!seeds) return std::nullopt;
    const std::vector<std::string> legacy = RegisterInputs::legacyProjectNames(context.stores);
    const json::object payload = payloadOf(body);
    try {
        json::object projects = ProjectRegistry::snapshot(stored.store, *seeds, legacy);
        if (action == "load") return projects;
        ProjectRegistry::apply(projects, {.action = action, .payload = payload, .actor = context.actor,
                                          .name = context.name});
        std::optional<std::string> bytes = json::serialize(projects);
        if (!bytes || !saveStore(*bytes, file)) return std::nullopt;
        return projects;
    } catch (ProjectRegistry::Invalid) {
        return std::nullopt;
    }
}

void projectRegistryRoundTrip(const std::string& id, const json::object& body, const RoadContext& context) {
    const std::string_view action = actionOf(body);
    json::Arena arena;
    std::optional<json::object> projects = [&]() -> std::optional<json::object> {
        try {
            return projectList(action, body, context, arena.storage());
        } catch (...) {
            logUnexpected(handlers::projectRegistry.name, action);
            return std::nullopt;
        }
    }();
    const std::string_view pageCall = handlers::pageCall(handlers::projectRegistry);
    if (projects) return context.reply(replyOf(id, true, std::move(*projects)), pageCall);
    context.reply({json::value(id), false, json::object{{"error", ProjectRegistry::failureText}}}, pageCall);
}

}  // namespace zel
