#pragma once
// The legal audit ("legal-audit.json", page object zelLegalAudit): the audited projects, one task per audit
// category of each project with the checklist of documents that category needs, the document requests that
// missing checks become, and the debt-recovery claims of the projects.
//
// Actions: "initialize" and "addProject" (new projects with their twelve category tasks); "saveTask",
// "addSubtask", "validate" and "returnTask" (the tasks); "deliver", "delay", "accept" and "returnDocument"
// (the document requests); "saveClaim". The legal coordinator owns every task and accepts or returns the
// delivered documents; the cofounder validates or returns finished tasks. The store road answers every
// refusal with an empty failure.

#include "platform/json.h"
#include "registers/register_call.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::LegalAudit {

// A refused change; the store is left as it was. `evidence`: a finishing without its proof, a not-applicable
// task without its reason, or a delivery without documents.
enum class Invalid { permission, payload, evidence };

// "ceo", "cofounder" and the legal coordinator "corvela": they see the whole register and work its tasks.
bool privileged(std::string_view account);

// Turns the store into what the account may see: the whole store to a privileged account; to anyone else
// {"requests": the requests naming them as person}.
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// `call.known`: the account ids a document request may name as its person. The store road measures the next store against the size cap on the bytes
// it writes.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::LegalAudit
