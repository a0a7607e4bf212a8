#pragma once
// Workflows ("workflows.json", page object zelWorkflows): the company's work tasks. A task belongs to one
// person, may name an executor, consulted accounts and a verifier, and carries a deadline, a success
// criterion and a recurrence. It moves through eight statuses until it is validated or cancelled; validating
// a recurring task creates its next occurrence.
//
// Actions: "create" (a new task), and on an existing task "attachments" (its evidence files), "comment",
// "deadline" (a justified change of the deadline) and "transition" (a change of status). The managers see
// every task and may act on any; anyone else sees the tasks they take part in and acts on those where they
// are the person, the executor or the verifier (consulted accounts only look). A task is never removed.
// The store road answers every refusal with an empty failure.

#include "platform/json.h"
#include "registers/register_call.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::Workflows {

// A refused change; the store is left as it was. `evidence`: a move to "checking" without attachments or by
// someone who does not carry the task out, or a deadline change without its date and justification.
enum class Invalid { permission, payload, evidence };

// True for the five accounts that see the whole register and may act on every task.
bool manager(std::string_view account);

// Turns the store into what the account may see: the whole store to a manager; to anyone else {"tasks": the
// tasks naming them as person, executor, verifier or consulted account}.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known` holds the account ids a task may be given to or verified by. The store road measures the next
// store against the size cap on the bytes it writes.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Workflows
