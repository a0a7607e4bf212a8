// Assets of the project sites with their periodic checks, and the coordinators' reports.

#include "registers/documents.h"
#include "registers/logistics_actions.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

namespace zel::Logistics::detail {
namespace {

using namespace registers;
using namespace common;

// The category is stored as this very text, so changing a spelling here leaves existing assets
// with the old one.
constexpr std::array<std::string_view, 3> assetCategories{"Plantă / arbore", "Echipament", "Alt bun"};

}  // namespace

// Every refusal of a new asset, the actor's right included, is a payload refusal.
void asset(json::object& store, const Call& call)
{
    const json::object& payload = call.payload;
    if (!coordinator(call.actor))
        throw Invalid::payload;
    std::string project = trimmedText(payload, "project");
    std::string location = trimmedText(payload, "location");
    std::string name = trimmedText(payload, "name");
    if (project.empty() || location.empty() || name.empty())
        throw Invalid::payload;
    std::string category = trimmedText(payload, "category");
    if (!listed(assetCategories, category))
        throw Invalid::payload;
    // The responsible is taken as sent: an id with stray blanks names no account.
    std::optional<std::string_view> responsible = text(payload, "responsible");
    // Being named here gives rights: the account may run assetCheck on this asset without being a
    // coordinator, and filtered shows it the asset even outside its projects.
    if (!responsible || !isKnown(call, *responsible))
        throw Invalid::payload;
    std::string nextCheck = trimmedText(payload, "nextCheck");
    if (!validDay(nextCheck))
        throw Invalid::payload;
    // The documents are checked before the asset list is opened for writing, so a bad list is
    // refused with the store untouched.
    json::array documents = checkedFiles(member(payload, "documents"), Invalid::payload);

    json::array& assets = writableList(store, "assets", Invalid::payload);
    // A payload without this key stores the number 0; a value that was sent is copied unchanged.
    const json::value* estimatedValue = member(payload, "estimatedValue");
    json::object record;
    record.reserve(13);
    record.emplace("id", call.context.newId());
    record.emplace("project", project);
    record.emplace("location", location);
    record.emplace("name", name);
    record.emplace("category", category);
    record.emplace("responsible", *responsible);
    record.emplace("nextCheck", nextCheck);
    record.emplace("care", trimmedText(payload, "care"));
    record.emplace("estimatedValue", estimatedValue != nullptr ? *estimatedValue : json::value(0));
    record.emplace("currency", trimmedText(payload, "currency"));
    record.emplace("documents", std::move(documents));
    record.emplace("history", json::array{entry("asset_created", call)});
    // Starts empty; assetCheck adds one row for each check made.
    record.emplace("checks", json::array());
    assets.push_back(std::move(record));
}

// Records a check that was carried out and sets the day of the next one. An asset that is not
// found, an actor without the right and an empty note are all refused as permission; bad documents
// or a bad day are refused as payload.
void assetCheck(json::object& store, const Call& call)
{
    const json::object& payload = call.payload;
    json::array& assets = writableList(store, "assets", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(assets, payload);
    if (!found)
        throw Invalid::permission;
    json::object& stored = assets[*found].get_object();
    // Coordinators may check any asset, others only one that names them as responsible. An asset
    // without a "responsible" text matches no actor, which leaves it to the coordinators.
    if (!coordinator(call.actor) && text(stored, "responsible") != call.actor)
        throw Invalid::permission;
    std::string note = trimmedText(payload, "note");
    if (note.empty())
        throw Invalid::permission;
    json::array documents = checkedFiles(member(payload, "documents"), Invalid::payload);
    std::string nextCheck = trimmedText(payload, "nextCheck");
    if (!validDay(nextCheck))
        throw Invalid::payload;

    // Opened only after all the values have passed. The row carries its own actor and stamp, since
    // a check adds nothing to the asset's "history".
    json::array& checks = writableList(stored, "checks", Invalid::payload);
    json::object check;
    check.reserve(5);
    check.emplace("note", note);
    check.emplace("documents", std::move(documents));
    check.emplace("actorId", call.actor);
    check.emplace("actorName", call.name);
    check.emplace("timestamp", call.stamp);
    checks.push_back(std::move(check));
    // Overwrites the previous due day, which the check row does not keep.
    stored["nextCheck"] = nextCheck;
}

// Adds a coordinator's report. An empty note is refused as permission, like a missing right, while
// "frequency" is stored trimmed without being compared with a list.
void report(json::object& store, const Call& call)
{
    std::string note = trimmedText(call.payload, "note");
    if (!coordinator(call.actor) || note.empty())
        throw Invalid::permission;
    json::object record;
    record.reserve(6);
    record.emplace("id", call.context.newId());
    record.emplace("note", note);
    record.emplace("frequency", trimmedText(call.payload, "frequency"));
    record.emplace("timestamp", call.stamp);
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    writableList(store, "reports", Invalid::payload).push_back(std::move(record));
}

}  // namespace zel::Logistics::detail
