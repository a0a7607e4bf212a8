#pragma once
// Logistics ("logistics.json", page object zelLogistics): who works on which project, the twelve logistics
// tasks, the material movements of the project sites with their side confirmations, the assets with their
// periodic checks, and the logistics reports.
//
// Actions: "initTasks", "taskSave", "assign", "movement", "confirm", "reject", "asset", "assetCheck",
// "report". The stock of a material at a place is never stored: it is counted from the movements whenever a
// movement would take material out, holding back what pending outgoing movements will take.

#include "platform/json.h"
#include "registers/register_call.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel::Logistics {

// A refused change; the store is left as it was.
enum class Invalid { permission, payload, evidence, stock };

// Coordinators run every action; full viewers (the coordinators, "galmin" and "nivera") see the whole store.
bool coordinator(std::string_view account);
bool fullView(std::string_view account);

// The projects whose assignment lists the account among its "people".
std::set<std::string, std::less<>> projects(const json::object& store, std::string_view account);

// The quantity of a material and unit on hand at a project and location, counted over the movements:
// confirmed incoming movements and confirmed transfers and issues arriving there add, outgoing movements
// leaving from there subtract once confirmed or, with `reserved`, already while pending. The movement with
// id `excluding` is left out.
double stock(const json::array& movements, std::string_view material, std::string_view unit,
             std::string_view project, std::string_view location,
             std::optional<std::string_view> excluding = std::nullopt, bool reserved = true);

// Turns the store into what the account may see: the whole store to a full viewer; to anyone else only
// {"assignments", "movements", "assets"} cut down to the account's projects (and the assets it is responsible
// for).
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known` are the accounts an assignment or an asset may name; `call.technicians` the accounts that may
// confirm a consumption. The store road measures
// the next store against the size cap on the bytes it writes, and refuses an oversized one as
// Invalid::payload.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Logistics
