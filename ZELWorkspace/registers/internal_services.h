#pragma once
// Internal services: the company's administrative services ("internal-services.json", page object
// zelInternalServices).
//
// Actions: "appoint" (the administrator), "control" (a six-item check of a location, which opens a
// remediation task for every item found with a problem), "remedy", "verify" and "return" (a task's round trip
// between its person and the controller) and "asset" (register or update a company asset).

#include "platform/json.h"
#include "registers/register_context.h"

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

// The whole store to oversight and to the administrator; to anyone else {"tasks", "assets"} holding only the
// records whose "person" is that account.
json::object filtered(json::object store, std::string_view actor);

// Runs one action and returns the whole next store. Throws Invalid. `known` holds the account ids accepted as
// people (administrator, task and asset persons). The store road measures the next store against the size
// cap on the bytes it writes.
json::object apply(std::string_view action, const json::object& payload, json::object previous,
                   std::string_view actor, std::string_view name, const std::set<std::string>& known,
                   const registers::RegisterContext& context = {});

}  // namespace zel::InternalServices
