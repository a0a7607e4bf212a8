// The procurement approval workflow: eleven steps that move one record through its states.
//
// Every step finds its record by the payload's trimmed "id" (none: payload), then tests the actor and the
// step's conditions, all of which raise the step's one case, then writes its changes, "updatedAt" and one
// history entry named after the step.

#include "registers/procurement_actions.h"
#include "registers/record_lookup.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "common/trimmed_text.h"

namespace zel::Procurement::detail {

// A step's own part: the conditions it tests on the record before the change (with the trimmed payload
// note), and the changes it makes.
struct Step {
    // workflowStep matches this against the requested action, and runStep also writes it into the
    // history, so a new name affects both callers and stored entries.
    std::string_view name;
    Accounts accounts;
    // Raised for a wrong actor as well as for unmet conditions, so the caller can't tell the two
    // apart.
    Invalid refusal;
    // Called only after the actor has passed, and must leave the record alone: a false result ends
    // the step with nothing written.
    bool (*ready)(const json::object& record, std::string_view note);
    // Runs after ready has agreed and the history entry is stored. It needn't set updatedAt, since
    // runStep does that for every step.
    void (*change)(json::object& record, std::string_view note, const Call& call);
};

namespace {

using common::member;
using common::text;

// A missing or non-text value equals no text, so the result is false then, and a negated test such
// as the one in cancelOrder is true.
bool is(const json::object& record, std::string_view key, std::string_view value)
{
    return text(record, key) == value;
}

bool isTrue(const json::object& record, std::string_view key)
{
    return common::isTrue(member(record, key));
}

// A stored null is no object. returnOrder relies on this: it sets reviews to null, and they stop
// counting as given.
bool hasObject(const json::object& record, std::string_view key)
{
    const json::value* value = member(record, key);
    return value != nullptr && value->is_object();
}

// The stored record holds at least one document.
bool documented(const json::object& record)
{
    const json::value* documents = member(record, "documents");
    return documents != nullptr && documents->is_array() && !documents->get_array().empty();
}

bool noted(std::string_view note)
{
    return !note.empty();
}

json::object review(std::string_view note, const Call& call)
{
    return registers::reviewStamp(call.actor, call.name, note, call.stamp);
}

// An order in "need_approved" or "approved" isn't in this list, so returnOrder refuses it.
constexpr std::array<std::string_view, 3> returnableStates{"need_requested", "submitted", "operational"};

// An order moves through draft, need_requested, need_approved, submitted, operational, approved
// and delivered, and each step asks for the state set by the one before. returnOrder leads back to
// draft, and cancelOrder can leave from any state but delivered. legalReview, confirmOffset and
// confirmRecord test no state. The lambdas capture nothing, which lets them convert to the plain
// function pointers in Step.
constexpr Step steps[] = {
    {"requestNecessity", buyers, Invalid::evidence,
     [](const json::object& r, std::string_view) {
         return is(r, "type", "order") && is(r, "state", "draft") && isTrue(r, "stockChecked") &&
                filled(r, "necessityNote") && filled(r, "stockNote");
     },
     [](json::object& r, std::string_view, const Call&) { r["state"] = "need_requested"; }},

    {"approveNecessity", operationsHead, Invalid::permission,
     [](const json::object& r, std::string_view note) { return is(r, "state", "need_requested") && noted(note); },
     [](json::object& r, std::string_view note, const Call& call) {
         r["state"] = "need_approved";
         r["necessityReview"] = review(note, call);
     }},

    {"submit", buyers, Invalid::evidence,
     [](const json::object& r, std::string_view) {
         // Three or more offers are enough by themselves. Two offers, or a count that is missing
         // or no integer, need a filled "exception" as well.
         std::optional<std::int64_t> offers = common::integer(member(r, "offersCount"));
         return is(r, "type", "order") && is(r, "state", "need_approved") && hasObject(r, "necessityReview") &&
                isTrue(r, "stockChecked") && isTrue(r, "conform") && filled(r, "necessityNote") &&
                filled(r, "stockNote") && ((offers && *offers >= 3) || filled(r, "exception")) && documented(r);
     },
     [](json::object& r, std::string_view, const Call&) { r["state"] = "submitted"; }},

    {"operationalApprove", operationsHead, Invalid::permission,
     [](const json::object& r, std::string_view note) { return is(r, "state", "submitted") && noted(note); },
     [](json::object& r, std::string_view note, const Call& call) {
         // financialApprove asks for this object in addition to the state, so both have to be
         // written together.
         r["operationalReview"] = review(note, call);
         r["state"] = "operational";
     }},

    {"returnOrder", operationsHead, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         std::optional<std::string_view> state = text(r, "state");
         return state && listed(returnableStates, *state) && noted(note);
     },
     [](json::object& r, std::string_view note, const Call&) {
         // Back in draft, the order has to go through requestNecessity and the approvals again.
         // The two reviews are cleared so that an old approval can't count in the new round; a
         // legalReview stays.
         r["state"] = "draft";
         r["returnReason"] = note;
         r["operationalReview"] = nullptr;
         r["financialReview"] = nullptr;
     }},

    {"financialApprove", financialApprover, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         // The legal review matters only when contractRequired is true. For such an order the
         // legalReview step must come before this one.
         return is(r, "state", "operational") && hasObject(r, "operationalReview") &&
                (!isTrue(r, "contractRequired") || hasObject(r, "legalReview")) && noted(note);
     },
     [](json::object& r, std::string_view note, const Call& call) {
         r["financialReview"] = review(note, call);
         r["state"] = "approved";
     }},

    {"legalReview", legalReviewer, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         // Tests neither type nor state, so the review can be given at any point, and giving it
         // again replaces the earlier one.
         return isTrue(r, "contractRequired") && noted(note) && documented(r);
     },
     [](json::object& r, std::string_view note, const Call& call) { r["legalReview"] = review(note, call); }},

    {"confirmOffset", financialApprover, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         // Among these steps only legalReview writes the object asked for here, so it has to run
         // first.
         return is(r, "type", "offset") && hasObject(r, "legalReview") && documented(r) && noted(note);
     },
     [](json::object& r, std::string_view note, const Call& call) {
         r["state"] = "confirmed";
         r["confirmation"] = review(note, call);
     }},

    // A cancelled order may be cancelled again, with a new reason; a state that is not a text is no
    // "delivered".
    {"cancelOrder", buyers, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         return is(r, "type", "order") && !is(r, "state", "delivered") && noted(note);
     },
     [](json::object& r, std::string_view note, const Call&) {
         r["state"] = "cancelled";
         r["cancelReason"] = note;
     }},

    {"confirmDelivery", deliveryConfirmers, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         return is(r, "type", "order") && is(r, "state", "approved") && noted(note);
     },
     [](json::object& r, std::string_view note, const Call& call) {
         r["state"] = "delivered";
         // Stamped without the actor's name, which is why this doesn't go through review.
         r["deliveryConfirmation"] = registers::reviewStamp(call.actor, std::nullopt, note, call.stamp);
     }},

    {"confirmRecord", financialApprover, Invalid::permission,
     [](const json::object& r, std::string_view note) {
         // Payments and budgets need no earlier step: a note and a stored document are enough,
         // whatever the state.
         return (is(r, "type", "payment") || is(r, "type", "budget")) && noted(note) && documented(r);
     },
     [](json::object& r, std::string_view note, const Call& call) {
         r["state"] = "confirmed";
         r["confirmation"] = review(note, call);
     }},
};

}  // namespace

// Returns null for an unknown action, which the caller must test before runStep. Any other result
// points into the constant table and stays valid.
const Step* workflowStep(std::string_view action)
{
    for (const Step& step : steps)
        if (step.name == action)
            return &step;
    return nullptr;
}

void runStep(const Step& step, json::object& store, const Call& call)
{
    json::array& records = store.at("records").get_array();
    std::optional<std::size_t> found = registers::indexOfPayloadRecord(records, call.payload);
    if (!found)
        throw Invalid::payload;
    json::object& record = records[*found].get_object();
    const std::string note = common::trimmedText(call.payload, "note");
    // The actor is tested first, so ready never runs for an account outside the step's list.
    if (!listed(step.accounts, call.actor) || !step.ready(record, note))
        throw step.refusal;
    // The entry is built from the record before the change, so it must come before step.change. If
    // the history is refused, the state and reviews are still untouched.
    registers::appendHistory(record, historyEntry(step.name, record, call), Invalid::payload);
    step.change(record, note, call);
    record["updatedAt"] = call.stamp;
}

}  // namespace zel::Procurement::detail
