#pragma once
// Governance: who has read which version of the company's governing documents ("receipts") and which
// versions the co-founder has approved ("approvals"), kept in "governance.json" (page object zelGovernance).
//
// The documents come from the document manifest shipped with the program; a role document ("role:" and an
// account id) takes the bodies of its sections from the manual's "roleSections". A document version is known
// by the digest of its canonical JSON, so any change of its text gives it a new hash and earlier
// acknowledgements no longer match it.

#include "platform/json.h"
#include "registers/register_call.h"

#include <optional>
#include <string>
#include <string_view>

namespace zel::Governance {

// A refused change; the store is left as it was. The store road answers every refusal with {}.
enum class Invalid { payload, permission };

// The hex digest of the object's JSON with keys sorted at every level and every slash escaped; an object
// that cannot be written hashes as no bytes.
std::string digest(const json::object& document);

// The manifest's document under id, a role document with the manual's section bodies filled in; nothing
// when the manifest holds no object under id.
std::optional<json::object> document(std::string_view id, const json::object& manifest,
                                     const json::object& manual);

// Turns the store into what the account may see: the whole store to "ceo" and "cofounder"; to anyone else
// {"receipts": its own receipts, "approvals": all}.
void filtered(json::object& store, std::string_view actor);

// Turns the store into what the page is answered: the filtered store with "documents" (id, title, version and
// hash of every manifest document) and "viewer" ({"id", "name"} of the account).
void snapshot(json::object& store, const json::object& manifest, const json::object& manual, std::string_view actor,
              std::string_view name);

// Runs "acknowledge" or "approve" on the store, with the call's manifest and manual. Throws Invalid, leaving the
// store part-changed: the caller then drops it. Acknowledging a version already acknowledged leaves the store
// unchanged.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Governance
