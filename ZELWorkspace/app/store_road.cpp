#include "app/store_road.h"

#include "app/json_files.h"
#include "app/register_inputs.h"
#include "app/reply.h"
#include "app/manual_access.h"
#include "platform/file_writer.h"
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


#include <array>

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
    const json::object manual = app::ManualAccess::load(context.stores.manualURL.parent_path());
    if (wanted & knownAccountsInput) inputs.known = RegisterInputs::knownAccounts(manual);
    if (wanted & techniciansInput) inputs.technicians = RegisterInputs::technicians(manual);
    if (wanted & assignmentsInput) inputs.assignments = RegisterInputs::assignments(context.stores);
    if (wanted & governanceInputs) {
        inputs.manifest = RegisterInputs::documentManifest(context.bundle);
        inputs.manual = manual;
    }
    return inputs;
}

json::object emptyFailure(RoadFailure, std::exception_ptr) { return {}; }

json::object purchaseSheetsFailure(RoadFailure reason, std::exception_ptr error) {
    using PurchaseSheets::Invalid;
    std::string_view text = PurchaseSheets::localFileText;
    if (reason == RoadFailure::oversize) text = PurchaseSheets::failureText(Invalid::payload);
    if (reason == RoadFailure::refused) {
        try {
            std::rethrow_exception(error);
        } catch (Invalid invalid) {
            text = PurchaseSheets::failureText(invalid);
        } catch (...) {
        }
    }
    return {{"error", text}};
}

// How each register's operations take a request: its view, and its change with the inputs it needs.
template <auto filtered>
json::object viewOf(json::object store, const RoadCall& call) {
    return filtered(std::move(store), call.actor);
}

template <auto apply>
json::object changeOf(json::object previous, const RoadCall& call) {
    return apply(call.action, call.payload, std::move(previous), call.actor, call.name, call.context);
}

template <auto apply>
json::object changeWithKnown(json::object previous, const RoadCall& call) {
    return apply(call.action, call.payload, std::move(previous), call.actor, call.name, call.inputs.known,
                 call.context);
}

json::object logisticsChange(json::object previous, const RoadCall& call) {
    return Logistics::apply(call.action, call.payload, std::move(previous), call.actor, call.name, call.inputs.known,
                            call.inputs.technicians, call.context);
}

json::object engineeringChange(json::object previous, const RoadCall& call) {
    return Engineering::apply(call.action, call.payload, std::move(previous), call.actor, call.name,
                              call.inputs.technicians, call.inputs.assignments, call.context);
}

json::object governanceView(json::object store, const RoadCall& call) {
    return Governance::snapshot(std::move(store), call.inputs.manifest, call.inputs.manual, call.actor, call.name);
}

json::object governanceChange(json::object previous, const RoadCall& call) {
    return Governance::apply(call.action, call.payload, std::move(previous), call.inputs.manifest, call.inputs.manual,
                             call.actor, call.name, call.context);
}

const RoadRegister roads[] = {
    {handlers::purchaseSheets, noInputs, viewOf<&PurchaseSheets::filtered>, changeOf<&PurchaseSheets::apply>,
     purchaseSheetsFailure},
    {handlers::projectOperations, knownAccountsInput, viewOf<&ProjectOperations::filtered>,
     changeWithKnown<&ProjectOperations::apply>, emptyFailure},
    {handlers::governance, governanceInputs, governanceView, governanceChange, emptyFailure},
    {handlers::hospitality, knownAccountsInput, viewOf<&Hospitality::filtered>, changeWithKnown<&Hospitality::apply>,
     emptyFailure},
    {handlers::workflows, knownAccountsInput, viewOf<&Workflows::filtered>, changeWithKnown<&Workflows::apply>,
     emptyFailure},
    {handlers::internalServices, knownAccountsInput, viewOf<&InternalServices::filtered>,
     changeWithKnown<&InternalServices::apply>, emptyFailure},
    {handlers::finance, noInputs, viewOf<&Finance::filtered>, changeOf<&Finance::apply>, emptyFailure},
    {handlers::engineering, techniciansInput | assignmentsInput, viewOf<&Engineering::filtered>, engineeringChange,
     emptyFailure},
    {handlers::logistics, knownAccountsInput | techniciansInput, viewOf<&Logistics::filtered>, logisticsChange,
     emptyFailure},
    {handlers::procurement, noInputs, viewOf<&Procurement::filtered>, changeOf<&Procurement::apply>, emptyFailure},
    {handlers::legalAudit, knownAccountsInput, viewOf<&LegalAudit::filtered>, changeWithKnown<&LegalAudit::apply>,
     emptyFailure},
};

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
    const std::filesystem::path& file = context.stores.*road.handler.file;
    const std::string_view pageCall = handlers::pageCall(road.handler);
    const std::string_view action = actionOf(body);
    auto fail = [&](RoadFailure reason, std::exception_ptr error = nullptr) {
        context.reply(replyOf(id, false, road.failure(reason, error)), pageCall);
    };
    auto succeed = [&](json::object view) { context.reply(replyOf(id, true, std::move(view)), pageCall); };

    // Everything read or built for this request lives in its arena, and goes with it once answered.
    json::Arena arena;
    StoredRegister stored = readStore(file, arena.storage());
    const bool everyRequest = road.inputs & governanceInputs;
    RoadInputs inputs = everyRequest ? gather(road.inputs, context) : RoadInputs{};
    const json::object payload = payloadOf(body);
    const registers::RegisterContext now;
    const RoadCall call{action, payload, context.actor, context.name, inputs, now};

    if (action == "load") return succeed(road.view(std::move(stored.store), call));
    if (!stored.changeable) return fail(RoadFailure::unwritable);
    if (!everyRequest) inputs = gather(road.inputs, context);

    // In the request's arena: a move assignment across two storages would copy the whole store.
    json::object next(stored.store.storage());
    try {
        next = road.change(std::move(stored.store), call);
    } catch (...) {
        return fail(RoadFailure::refused, std::current_exception());
    }
    // The cap is measured on exactly the bytes that would be written.
    auto bytes = json::serialize(next);
    if (!bytes) return fail(RoadFailure::unwritable);
    if (!registers::withinSizeCap(bytes->size())) return fail(RoadFailure::oversize);
    if (!saveStore(*bytes, file)) return fail(RoadFailure::unwritable);
    bytes.reset();
    succeed(road.view(std::move(next), call));
}

void projectRegistryRoundTrip(const std::string& id, const json::object& body, const RoadContext& context) {
    const std::string_view pageCall = handlers::pageCall(handlers::projectRegistry);
    auto fail = [&] {
        context.reply({json::value(id), false, json::object{{"error", ProjectRegistry::failureText}}}, pageCall);
    };
    const auto& file = context.stores.*handlers::projectRegistry.file;
    json::Arena arena;
    StoredRegister stored = readStore(file, arena.storage());
    if (!stored.changeable) return fail();  // the project list refuses every request on such a file
    auto seeds = RegisterInputs::seeds(context.bundle);
    if (!seeds) return fail();
    const auto legacy = RegisterInputs::legacyProjectNames(context.stores);

    try {
        json::object snapshot = ProjectRegistry::snapshot(stored.store, *seeds, legacy);
        const std::string_view action = actionOf(body);
        if (action == "load") {
            return context.reply(replyOf(id, true, std::move(snapshot)), pageCall);
        }
        json::object next = ProjectRegistry::apply(action, payloadOf(body), std::move(snapshot), context.actor);
        auto bytes = json::serialize(next);
        if (!bytes || !saveStore(*bytes, file)) return fail();
        context.reply(replyOf(id, true, std::move(next)), pageCall);
    } catch (...) {
        fail();
    }
}

}  // namespace zel
