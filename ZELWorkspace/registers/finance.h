#pragma once
// Finance: the company's payables and receivables ("finance.json", page object zelFinance).
//
// Actions: "save" (register or edit a record, which starts its review again), the review steps "verify",
// "approve", "reject", "contest" and "settle" (a payment against the record), and "report" (a snapshot of
// every record as it stands).

#include "platform/json.h"
#include "registers/register_call.h"

#include <string_view>

namespace zel::Finance {

// A refused change; the store is left as it was. The store road answers every refusal with an empty object.
enum class Invalid { permission, payload, evidence };

// The accounts that see the whole register and may send actions.
bool authorized(std::string_view account);

// Turns the store into what the account may see: the whole store to an authorized account, {} to anyone else.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// The store road measures the next store against the size cap on the bytes it writes.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Finance
