#pragma once
// Procurement: the company's purchasing paper trail ("procurement.json", page object zelProcurement).
//
// The store holds "records" (orders, invoices, payments, returns, offsets, inventory entries and budgets),
// "tasks" (twelve per project), "reports" (each with a snapshot of the month's orders), "audits" (the
// monthly random samples of important orders and their checks) and "updatedAt". "save" writes records;
// eleven workflow steps carry an order from draft through the necessity check, submission, operational and
// financial approval to delivery, and confirm offsets, payments and budgets; "initTasks", "taskSave",
// "report", "sample" and "auditCheck" keep the other lists. Every refusal is answered to the page with an
// empty failure object, so its case never reaches the page.

#include "platform/json.h"
#include "registers/register_call.h"

#include <string_view>

namespace zel::Procurement {

// A refused change; the store is left as it was. `evidence`: a required note, reference or document is
// missing.
enum class Invalid { permission, payload, evidence };

// The accounts that see the whole store and keep the tasks and reports.
bool authorized(std::string_view account);

// Turns the store into what the account may see: the whole store to an authorized account; {"contracts": [...]}
// (the orders and offsets that need a contract, cut to the keys a legal review needs) to the legal reviewer; {}
// to anyone else.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid (and std::runtime_error when the system random source
// fails while drawing an audit sample), leaving the store part-changed: the caller then drops it. The store road
// measures the next store against the size cap on the bytes it writes, and refuses an oversized one as
// Invalid::payload.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Procurement
