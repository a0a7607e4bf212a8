#pragma once
// Project operations: twelve recurring operational tasks per project and the operational reports written
// about projects ("project-operations.json", page object zelProjectOperations).
//
// Actions: "initialize" (a manager sets the run of twelve tasks up for a list of projects), "save" (change one
// task's responsible person, deadline, priority, status, note and documents, recorded in its history) and
// "report" (append an operational report). The managers see and change everything; any other account sees
// and updates only the tasks it is responsible for, and may not hand them to somebody else.

#include "platform/json.h"
#include "registers/register_call.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::ProjectOperations {

// A refused change; the store is left as it was. The store road answers every refusal with {}.
enum class Invalid { permission, payload, evidence };

// True for the three accounts that see and change the whole register.
bool manager(std::string_view account);

// Turns the store into what the account may see: the whole store to a manager; to anyone else {"tasks": [the
// tasks whose "person" is that account]}.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known` holds the account ids a task may be given to. The store road measures the next store against the
// size cap on the bytes it writes.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::ProjectOperations
