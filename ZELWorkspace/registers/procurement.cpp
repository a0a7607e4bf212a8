// Procurement records: the view, the frame every action runs in, and "save".

#include "registers/procurement.h"

#include "registers/documents.h"
#include "registers/procurement_actions.h"
#include "registers/record_lookup.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <cmath>
#include <optional>

namespace zel::Procurement {
namespace detail {
namespace {

using namespace registers;
using namespace common;

// Runs procurement actions on a JSON store and cuts that store down to what an account may see.
// apply() resolves the action name to a function of the table or to a workflow step, prepares the
// lists, runs it, then stamps the store and checks the record count. save() rebuilds a record from
// the page's input, resets its approvals where they no longer hold and pushes the earlier state
// into its history. filtered() works separately on the reading side. Refusals are thrown as
// Invalid, possibly after the store has been changed.
constexpr std::array<std::string_view, 7> recordTypes{"order",  "invoice",   "payment", "return",
                                                      "offset", "inventory", "budget"};
// Records that belong to an order and carry a reference unique per type and supplier.
constexpr std::array<std::string_view, 3> linkedTypes{"invoice", "payment", "return"};
constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};
// save() refuses an order in any other state, so an order that has moved on cannot be rewritten
// under its approvals.
constexpr std::array<std::string_view, 2> editableOrderStates{"draft", "need_approved"};

constexpr std::size_t maxProject = 100;
constexpr std::size_t maxSupplier = 150;
constexpr std::size_t maxDescription = 2000;
// Both ends are allowed for an order: 0 and 730 pass, -1 and 731 are refused.
constexpr std::int64_t maxPaymentDays = 730;
// Checked by apply() after the action has run: a store of 5000 records passes, one of 5001 is
// refused.
constexpr std::size_t maxRecords = 5000;

// Keys taken from the page's record whenever present, whatever their value.
constexpr std::array<std::string_view, 22> copiedKeys{
    "reference",     "orderId",       "unit",         "unitPrice",    "transport",  "deliveryDate",
    "invoiceId",     "nextAction",    "note",         "quantity",     "initialComparableCost",
    "offersCount",   "exception",     "necessityNote", "stockNote",   "stockChecked", "conform",
    "important",     "paymentDays",   "recovered",    "apartment",    "contractRequired"};

// What the legal reviewer sees of a contract.
constexpr std::array<std::string_view, 7> contractKeys{"id",        "project",     "supplier", "description",
                                                       "documents", "legalReview", "updatedAt"};

// A missing text and an empty one both fail; a text of exactly max length is meant to pass through
// withinLength.
bool lengthBetweenOneAnd(std::optional<std::string_view> text, std::size_t max)
{
    return text && !text->empty() && withinLength(*text, max);
}

// The first record whose "id" text equals id; a missing id matches only a record without one.
std::optional<std::size_t> indexOfSentId(const json::array& records, std::optional<std::string_view> id)
{
    // Comparing optionals makes two missing ids equal, and the first match wins.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (text(records[i].get_object(), "id") == id)
            return i;
    return std::nullopt;
}

// A number sent for key, 0 when missing or not a number: the value as sent, so its kind is kept.
json::value sentNumberOrZero(const json::object& record, std::string_view key)
{
    // Returning the sent value instead of a double keeps an integer an integer in the store. The
    // result always holds a number, so callers dereference number() on it directly.
    const json::value* value = member(record, key);
    return number(value) ? *value : json::value(0);
}

// The order's necessity approval still holds when nothing it judged has changed.
bool necessityStillApproved(const json::object& stored, const json::object& sent)
{
    // save() stores null for an order without approval, hence the test for an object. Texts must
    // match exactly, while quantities are compared as numbers, so 5 and 5.0 are the same. A
    // changed amount or supplier does not void the approval, but the sent record must again have
    // stockChecked true.
    const json::value* review = member(stored, "necessityReview");
    return review != nullptr && review->is_object() &&
           text(stored, "necessityNote") == text(sent, "necessityNote") &&
           text(stored, "stockNote") == text(sent, "stockNote") &&
           text(stored, "project") == text(sent, "project") &&
           text(stored, "description") == text(sent, "description") &&
           number(member(stored, "quantity")) == number(member(sent, "quantity")) &&
           isTrue(member(sent, "stockChecked"));
}

// An invoice, payment or return must name an order of the same currency, project and supplier.
bool linkedToMatchingOrder(const json::array& records, const json::object& record)
{
    std::optional<std::string_view> orderId = text(record, "orderId");
    if (!orderId)
        return false;
    std::optional<std::size_t> found = indexOfRecord(records, *orderId);
    if (!found)
        return false;
    const json::object& order = records[*found].get_object();
    // The key must be present on the order as well as equal: without the first test, two records
    // both lacking a project would count as matching.
    for (std::string_view key : {"currency", "project", "supplier"})
        if (!text(order, key) || text(order, key) != text(record, key))
            return false;
    return text(order, "type") == "order";
}

}  // namespace

// Records the state before a change. For a new record save() passes an empty object, so "previous"
// then holds nothing but an empty "documents" list.
json::object historyEntry(std::string_view action, const json::object& before, const Call& call)
{
    json::object previous;
    previous.reserve(before.size() + 1);
    // Leaving out "history" keeps entries from nesting: otherwise each one would contain all the
    // earlier ones and the record would multiply in size with every save.
    for (const auto& [key, value] : before)
        if (key != "history" && key != "documents")
            previous.emplace(key, value);
    json::array documents;
    if (const json::value* stored = member(before, "documents"); stored != nullptr && stored->is_array()) {
        for (const json::value& element : stored->get_array()) {
            const json::object* document = element.if_object();
            // An element that is not an object, or lacks the key, yields an empty string, so each
            // entry in the cut list has both a name and an id.
            auto part = [&](std::string_view key) {
                const json::value* value = document != nullptr ? member(*document, key) : nullptr;
                return value != nullptr ? *value : json::value("");
            };
            json::object cut;
            cut.emplace("name", part("name"));
            cut.emplace("id", part("id"));
            documents.emplace_back(std::move(cut));
        }
    }
    previous.emplace("documents", std::move(documents));
    // The qualification is needed because the function of the same name in this namespace hides
    // the shared one.
    json::object entry = registers::historyEntry(action, call.actor, call.name, call.stamp);
    entry.emplace("previous", std::move(previous));
    return entry;
}

bool filled(const json::object& object, std::string_view key)
{
    return !trimmedText(object, key).empty();
}

// Creates a record or replaces a stored one. The new object is built completely and checked before
// it goes into the list, so the stored record is still available for comparison and for the
// history entry.
void save(json::object& store, const Call& call)
{
    // An account outside the editors gets payload here, not permission.
    if (!listed(recordEditors, call.actor))
        throw Invalid::payload;
    const json::value* sentRecord = member(call.payload, "record");
    if (sentRecord == nullptr || !sentRecord->is_object())
        throw Invalid::payload;
    const json::object& sent = sentRecord->get_object();
    std::optional<std::string_view> type = text(sent, "type");
    std::optional<double> amount = number(member(sent, "amount"));
    std::optional<std::string_view> currency = text(sent, "currency");
    std::optional<std::string_view> date = text(sent, "date");
    // The form !(amount > 0) refuses NaN together with zero and negative amounts. From here on the
    // seven basic keys are known to be present, which the later sent.at(key) relies on.
    if (!type || !listed(recordTypes, *type) || !amount || !(*amount > 0) || !std::isfinite(*amount) ||
        !currency || !listed(currencies, *currency) || !date || !validDay(*date) ||
        !lengthBetweenOneAnd(text(sent, "project"), maxProject) ||
        !lengthBetweenOneAnd(text(sent, "supplier"), maxSupplier) ||
        !lengthBetweenOneAnd(text(sent, "description"), maxDescription))
        throw Invalid::payload;
    const bool linked = listed(linkedTypes, *type);

    json::array& records = store.at("records").get_array();
    std::optional<std::string_view> id = text(sent, "id");
    // The same reference may be used by another supplier or by another record type. Records with
    // the sent id are skipped, so saving an invoice again does not collide with itself.
    if (std::optional<std::string_view> reference = text(sent, "reference"); linked && reference) {
        for (const json::value& element : records) {
            const json::object& other = element.get_object();
            if (text(other, "id") != id && text(other, "type") == type &&
                text(other, "supplier") == text(sent, "supplier") && text(other, "reference") == reference)
                throw Invalid::payload;
        }
    }

    // An id that matches no stored record does not fail: the input is then treated as a new
    // record.
    std::optional<std::size_t> found = indexOfSentId(records, id);
    json::object* stored = found ? &records[*found].get_object() : nullptr;
    if (stored != nullptr) {
        // An edit may not turn one type into another, since the checks and the review fields
        // depend on the type.
        if (isStaleEdit(sent, *stored) || text(*stored, "type") != type)
            throw Invalid::payload;
        if (*type == "order" && !listed(editableOrderStates, textOrEmpty(*stored, "state")))
            throw Invalid::permission;
    }

    json::array documents = checkedFiles(member(sent, "documents"), Invalid::payload);
    // Built from scratch rather than patched, so a stored field that is neither copied nor set
    // below disappears on saving.
    json::object next;
    next.reserve(40);
    // A sent id is kept only if it belongs to a stored record; a new record gets a generated one,
    // and so does a stored record found through a missing id.
    next.emplace("id", stored != nullptr && id ? std::string(*id) : call.context.newId());
    for (std::string_view key : {"type", "amount", "currency", "date", "project", "supplier", "description"})
        next.emplace(key, sent.at(key));
    next.emplace("documents", std::move(documents));
    // Every save sends the record back to draft; only an order whose necessity approval still
    // holds is moved on below.
    next.emplace("state", "draft");
    // The creation time survives edits, while the actor fields name whoever saved last.
    const json::value* createdAt = stored != nullptr ? member(*stored, "createdAt") : nullptr;
    next.emplace("createdAt", createdAt != nullptr ? *createdAt : json::value(call.stamp));
    next.emplace("updatedAt", call.stamp);
    next.emplace("actorId", call.actor);
    next.emplace("actorName", call.name);
    // Runs before the type rules, which then overwrite some of these keys with checked values.
    for (std::string_view key : copiedKeys)
        if (const json::value* value = member(sent, key))
            next[key] = *value;

    if (linked) {
        if (!linkedToMatchingOrder(records, sent))
            throw Invalid::payload;
        if (!filled(sent, "reference"))
            throw Invalid::evidence;
    }
    if (*type == "return") {
        // A missing or non-numeric value becomes 0. For a return of 200, recovered may be anything
        // from 0 to 200 inclusive; 200.01 is refused. Since the amount is finite, infinity fails
        // the upper bound.
        json::value recovered = sentNumberOrZero(sent, "recovered");
        double value = *number(&recovered);
        if (!(value >= 0) || value > *amount)
            throw Invalid::payload;
        next["recovered"] = std::move(recovered);
    }
    if (*type == "order") {
        // Payment days are optional: the range applies only when an integer was sent.
        std::optional<std::int64_t> paymentDays = integer(member(sent, "paymentDays"));
        if (paymentDays && (*paymentDays < 0 || *paymentDays > maxPaymentDays))
            throw Invalid::payload;
        json::value cost = sentNumberOrZero(sent, "initialComparableCost");
        if (!(*number(&cost) >= 0) || !std::isfinite(*number(&cost)))
            throw Invalid::payload;
        next["initialComparableCost"] = std::move(cost);
        // Example: correcting only the supplier of a need_approved order keeps the review and the
        // state, while changing its quantity from 5 to 6 clears the review and leaves it in draft.
        if (stored != nullptr && necessityStillApproved(*stored, sent)) {
            next["necessityReview"] = stored->at("necessityReview");
            next["state"] = "need_approved";
        } else {
            next["necessityReview"] = nullptr;
        }
        // These reviews are cleared on each save of an order, even when the necessity approval is
        // kept.
        next["operationalReview"] = nullptr;
        next["financialReview"] = nullptr;
        next["legalReview"] = nullptr;
    }
    if (*type == "offset") {
        next["legalReview"] = nullptr;
        // Overrides whatever the page sent, so filtered() always includes a saved offset among the
        // legal reviewer's contracts.
        next["contractRequired"] = true;
        if (!filled(sent, "apartment") || !filled(sent, "reference"))
            throw Invalid::evidence;
    }

    // The entry is built while the stored record is still intact, and the earlier history is
    // carried over before the new entry is appended; replacing the stored record first would lose
    // both.
    if (stored != nullptr) {
        json::object entry = historyEntry("record_saved", *stored, call);
        takeHistory(next, stored);
        registers::appendHistory(next, std::move(entry), Invalid::payload);
        *stored = std::move(next);
    } else {
        registers::appendHistory(next, historyEntry("record_saved", json::object(), call), Invalid::payload);
        records.emplace_back(std::move(next));
    }
}

namespace {

using Action = void (*)(json::object& store, const Call& call);

// One row of the action table. All actions share one signature, so apply() can run a row without
// knowing which it is; an action refuses by throwing.
struct NamedAction {
    std::string_view name;
    Action run;
};

// The actions besides the workflow steps.
constexpr NamedAction actions[] = {
    {"initTasks", initTasks}, {"taskSave", taskSave}, {"report", report},
    {"save", save},           {"sample", sample},     {"auditCheck", auditCheck},
};

}  // namespace
}  // namespace detail

using namespace detail;

bool authorized(std::string_view account)
{
    return listed(authorizedAccounts, account);
}

// Narrows the store in place, so it must be given a copy that is not written back.
void filtered(json::object& store, std::string_view actor)
{
    if (authorized(actor))
        return;
    if (!listed(legalReviewer, actor))
        return store.clear();
    // The records are taken out before the store is cleared, then put back under "contracts" as
    // the only key, which drops tasks, reports and audits for the legal reviewer.
    json::value contracts = registers::take(store, "records");
    registers::keepRecords(contracts, [](const json::object& record) {
        std::optional<std::string_view> type = common::text(record, "type");
        bool bindsContract = type == "order" || type == "offset";
        return bindsContract && common::isTrue(common::member(record, "contractRequired"));
    });
    // Runs after the selection, because contractKeys does not include the type and
    // contractRequired fields that the selection reads.
    for (json::value& contract : contracts.get_array())
        registers::keepMembers(contract.get_object(), contractKeys);
    store.clear();
    store.emplace("contracts", std::move(contracts));
}

void apply(json::object& store, const Call& call)
{
    const NamedAction* named = nullptr;
    for (const NamedAction& candidate : actions)
        if (candidate.name == call.action)
            named = &candidate;
    // Workflow steps are looked up only when the table has no match, so a table name takes
    // precedence. An unknown action is refused before the store is touched.
    const Step* step = named == nullptr ? workflowStep(call.action) : nullptr;
    if (named == nullptr && step == nullptr)
        throw Invalid::payload;

    // Must come before the action: save() reads "records" with at() and get_array() and does not
    // check for the list itself.
    registers::writableList(store, "records", Invalid::payload);
    registers::writableList(store, "audits", Invalid::payload);
    if (named != nullptr)
        named->run(store, call);
    else
        runStep(*step, store, call);
    // Reached only when the action did not throw, so a refused call does not get this stamp.
    store["updatedAt"] = call.stamp;
    if (store.at("records").get_array().size() > maxRecords)
        throw Invalid::payload;
}

}  // namespace zel::Procurement
