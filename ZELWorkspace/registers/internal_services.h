#pragma once
// Internal services: the company's administrative services ("internal-services.json", page object
// zelInternalServices).
//
// Actions: "appoint" (the administrator), "control" (a six-item check of a location, which opens a
// remediation task for every item found with a problem), "remedy", "verify" and "return" (a task's round trip
// between its person and the controller) and "asset" (register or update a company asset).

#include "platform/json.h"
#include "registers/register_call.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::InternalServices {

// A refused change; the store is left as it was. The store road answers every refusal with an empty object.
enum class Invalid { permission, payload, evidence };

// The accounts that see the whole register.
bool oversight(std::string_view account);

// "ceo", "cofounder" and the account appointed under the store's "administrator".
bool administrator(const json::object& store, std::string_view account);

// Turns the store into what the account may see: the whole store to oversight and to the administrator; to
// anyone else {"tasks", "assets"} holding only the records whose "person" is that account.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known` holds the account ids accepted as people (administrator, task and asset persons). The store road
// measures the next store against the size cap on the bytes it writes.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::InternalServices
