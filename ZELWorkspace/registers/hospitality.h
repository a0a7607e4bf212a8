#pragma once
// Hospitality: the hotel and restaurant register ("hospitality.json", page object zelHospitality).
//
// Work tasks per person built from templates ("initTasks", "taskSave"), the daily figures of the hotel and of
// the restaurant ("daily"), commercial leads and reports ("lead", "commercialReport"), and the kitchen's
// recipes, ingredient batches with their movements, checks and reports ("recipe", "lot", "lotMovement",
// "kitchenCheck", "kitchenReport"). Refusals answer the page with an empty failure.

#include "platform/json.h"
#include "registers/register_call.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::Hospitality {

// A refused change; the store is left as it was. `evidence`: a required note, result or document is missing.
enum class Invalid { permission, payload, evidence };

// The account lists: oversight; commercial (oversight and the commercial staff); kitchen (oversight and the
// kitchen staff).
bool oversight(std::string_view account);
bool commercial(std::string_view account);
bool kitchen(std::string_view account);

// Turns the store into what the account may see: the whole store to the commercial list, the kitchen lists and
// its own tasks to the chef, {} to anyone else.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known` holds the account ids accepted as people (task owners, lead owners). The store road measures the next store against the size cap on the
// bytes it writes and refuses an oversized one as Invalid::payload.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Hospitality
