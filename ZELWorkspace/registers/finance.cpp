/*
 * Keeps a register of payables and receivables that pass through saving, verification, approval
 * and settlement, with different accounts allowed at each step. apply lets in authorized accounts
 * only, sends save and report to their own functions and passes the five review words to step,
 * which finds the record, requires a note and adds the history entry. A payable must be verified
 * and then approved before settle accepts a payment, while a receivable can be settled directly.
 * Saving a record again clears its verification and approval but keeps its settlements. Limits on
 * sums are checked in cents.
 */
#include "registers/finance.h"

#include "registers/constant_lists.h"
#include "registers/documents.h"
#include "registers/money.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zel::Finance {
namespace {

using namespace registers;
using namespace common;

// Rights. The lists are a handful of ids: a scan of a constant array is the fastest set.
constexpr std::array<std::string_view, 4> authorizedAccounts{"ceo", "cofounder", "nivera", "ardessa"};
// These rights narrow authorizedAccounts: an account that is in that list and in none of the ones
// below can read the register but is refused every action.
constexpr std::array<std::string_view, 3> savers{"ceo", "cofounder", "nivera"};
constexpr std::array<std::string_view, 2> contesters{"nivera", "cofounder"};
constexpr std::string_view accountant = "nivera";  // verifies, settles, reports
constexpr std::string_view approver = "cofounder";  // approves, rejects

constexpr std::array<std::string_view, 2> types{"payable", "receivable"};
constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};
constexpr std::size_t maxRecords = 5'000;

// A payload amount: a finite number above zero that can be counted in cents.
std::optional<double> positiveAmount(const json::value* value)
{
    // The finite test comes before the conversion, so NaN and infinity never reach cents; a number
    // that cents cannot convert counts as no amount.
    std::optional<double> amount = number(value);
    if (!amount || !std::isfinite(*amount) || !(*amount > 0) || !cents(*amount))
        return std::nullopt;
    return amount;
}

// A stored sum of money in cents; nothing when it is not a number that can be counted in cents.
std::optional<std::int64_t> storedCents(const json::object& record, std::string_view key)
{
    std::optional<double> value = number(member(record, key));
    return value ? cents(*value) : std::nullopt;
}

// Creates a record, or rewrites the one whose id is sent. Either way the result is registered with
// no verification or approval, so a changed payable has to pass both again. Each refusal here is
// payload, even for an account without the right to save.
void save(json::object& store, const Call& call)
{
    if (!listed(savers, call.actor))
        throw Invalid::payload;
    std::string type = trimmedText(call.payload, "type");
    if (!listed(types, type))
        throw Invalid::payload;
    std::string partner = trimmedText(call.payload, "partner");
    std::string company = trimmedText(call.payload, "company");
    std::string project = trimmedText(call.payload, "project");
    std::string reference = trimmedText(call.payload, "reference");
    if (partner.empty() || company.empty() || project.empty() || reference.empty())
        throw Invalid::payload;
    std::string due = trimmedText(call.payload, "due");
    if (!validDay(due))
        throw Invalid::payload;
    const json::value* amount = member(call.payload, "amount");
    std::optional<double> value = positiveAmount(amount);
    if (!value)
        throw Invalid::payload;
    std::string currency = trimmedText(call.payload, "currency");
    if (!listed(currencies, currency))
        throw Invalid::payload;

    const std::string id = trimmedText(call.payload, "id");
    const json::array* records = objectList(store, "records");
    std::optional<std::size_t> index = records != nullptr ? indexOfRecord(*records, id) : std::nullopt;
    if (records != nullptr) {
        for (const json::value& element : *records) {
            const json::object& other = element.get_object();
            // Two records may not share type, company, partner and reference; a different project,
            // currency or amount does not make them distinct. The record being saved is skipped by
            // its id, so it does not collide with itself.
            if (text(other, "id") != id && text(other, "type") == type && text(other, "company") == company &&
                text(other, "partner") == partner && text(other, "reference") == reference)
                throw Invalid::payload;
        }
    }
    // The position found above is reused here, so nothing may be added to or removed from the list
    // in between.
    json::array& list = writableList(store, "records", Invalid::payload);
    json::object* stored = index ? &list[*index].get_object() : nullptr;
    if (stored != nullptr) {
        std::optional<std::string_view> updatedAt = text(*stored, "updatedAt");
        // The page must send back the updatedAt it was shown. Saves and review steps both write a
        // new stamp, so a save based on an older copy is refused instead of wiping out the later
        // change.
        if (!updatedAt || *updatedAt != trimmedText(call.payload, "updatedAt"))
            throw Invalid::payload;
        // Compared in cents: a record paid 0.1 and 0.2 has settled 0.3 and may be set to 0.3.
        if (*cents(*value) < storedCents(*stored, "settled").value_or(0))
            throw Invalid::payload;
    }
    json::array documents = checkedSentFiles(member(call.payload, "documents"), Invalid::payload, financeDocuments);

    json::object entry = historyEntry("saved", call.actor, call.name, call.stamp);
    // Taken while the stored record still holds the old values; a new record gets an empty text
    // and 0.
    entry.emplace("previousDue", stored ? storedOr(*stored, "due", "") : json::value(""));
    entry.emplace("previousAmount", stored ? storedOr(*stored, "amount", 0) : json::value(0));

    json::object record;
    record.reserve(18);
    record.emplace("id", stored ? *member(*stored, "id") : json::value(call.context.newId()));
    record.emplace("type", type);
    record.emplace("partner", partner);
    record.emplace("company", company);
    record.emplace("project", project);
    record.emplace("reference", reference);
    record.emplace("amount", *amount);
    record.emplace("currency", currency);
    record.emplace("due", due);
    record.emplace("settled", stored ? storedOr(*stored, "settled", 0) : json::value(0));
    record.emplace("status", "registered");
    record.emplace("updatedAt", call.stamp);
    record.emplace("note", trimmedText(call.payload, "note"));
    record.emplace("documents", std::move(documents));
    record.emplace("approval", nullptr);
    record.emplace("verification", nullptr);
    if (stored != nullptr) {
        json::value* settlements = stored->if_contains("settlements");
        // Moving out of the stored record is fine because it is replaced as a whole below. Its
        // history is taken over before the saved entry is appended, so earlier entries are kept.
        record.emplace("settlements", settlements != nullptr ? std::move(*settlements) : json::value(json::array()));
        takeHistory(record, stored);
    } else {
        record.emplace("settlements", json::array());
    }
    appendHistory(record, std::move(entry), Invalid::payload);

    if (stored != nullptr)
        *stored = std::move(record);
    else
        list.push_back(std::move(record));
}

void verify(json::object& record, const Call& call, const std::string& note)
{
    if (call.actor != accountant)
        throw Invalid::evidence;
    // All three must be confirmed in the payload; one left out is enough to refuse.
    for (std::string_view confirmation : {"documentsChecked", "contractChecked", "advancesChecked"})
        if (!isTrue(member(call.payload, confirmation)))
            throw Invalid::evidence;
    // The documents counted are those saved on the record, not ones sent with this step.
    const json::array* documents = objectList(record, "documents");
    if (documents == nullptr || documents->empty())
        throw Invalid::evidence;
    record["verification"] = reviewStamp(call.actor, call.name, note, call.stamp);
    record["status"] = "verified";
}

void approve(json::object& record, const Call& call, const std::string& note)
{
    const json::value* verification = member(record, "verification");
    // The status test matters beside the verification: reject and contest leave the old
    // verification in place, so without it a rejected payable could be approved without being
    // verified again.
    if (call.actor != approver || text(record, "type") != "payable" || verification == nullptr ||
        !verification->is_object() || text(record, "status") != "verified")
        throw Invalid::permission;
    record["approval"] = reviewStamp(call.actor, call.name, note, call.stamp);
    record["status"] = "authorized";
}

void settle(json::object& record, const Call& call)
{
    if (call.actor != accountant)
        throw Invalid::permission;
    // A receivable needs no approval. A payable stays authorized through partial payments, so it
    // can be settled in several parts, and loses that status with the last one.
    if (text(record, "type") != "receivable" && text(record, "status") != "authorized")
        throw Invalid::permission;
    const json::value* sentPayment = member(call.payload, "amount");
    std::optional<double> payment = positiveAmount(sentPayment);
    if (!payment)
        throw Invalid::permission;
    if (!wholeCents(*payment))
        throw Invalid::payload;
    // Money is counted in cents from here on, so parts of a sum add up to exactly that sum. The values are
    // copied out of the record before any key is added to it.
    const std::int64_t paid = *cents(*payment);
    const std::optional<std::int64_t> amount = storedCents(record, "amount");
    const std::int64_t settled = storedCents(record, "settled").value_or(0) + paid;
    // Payments may not exceed the amount. With 100.00 due and 60.00 settled, a payment of 50.00
    // makes 11000 against 10000 cents and is refused, while 40.00 fits exactly. An amount that
    // cannot be read counts as 0, so a total above zero is refused.
    if (!(amount.value_or(0) >= settled))
        throw Invalid::permission;
    std::string date = trimmedText(call.payload, "date");
    if (!validDay(date))
        throw Invalid::permission;
    std::string reference = trimmedText(call.payload, "reference");
    if (reference.empty())
        throw Invalid::permission;
    json::array documents = checkedSentFiles(member(call.payload, "documents"), Invalid::payload, financeDocuments);
    if (documents.empty())
        throw Invalid::evidence;

    json::object entry;
    entry.reserve(7);
    entry.emplace("amount", *sentPayment);
    entry.emplace("date", date);
    entry.emplace("reference", reference);
    entry.emplace("documents", std::move(documents));
    entry.emplace("actorId", call.actor);
    entry.emplace("actorName", call.name);
    entry.emplace("timestamp", call.stamp);
    writableList(record, "settlements", Invalid::payload).push_back(std::move(entry));
    record["settled"] = amountOf(settled);
    // Only an exact match closes the record: the 40.00 above brings it to 10000 cents and the
    // status becomes settled, while a smaller part leaves the status as it was.
    if (amount == settled)
        record["status"] = "settled";
}

// "verify", "approve", "reject", "contest" and "settle": one review step on one record.
void step(json::object& store, std::string_view action, const Call& call)
{
    std::optional<std::size_t> index = indexOfPayloadRecord(store, "records", call.payload);
    if (!index)
        throw Invalid::payload;
    std::string note = trimmedText(call.payload, "note");
    if (note.empty())
        throw Invalid::payload;

    json::object& record = store["records"].get_array()[*index].get_object();
    if (action == "verify") {
        verify(record, call, note);
    } else if (action == "approve") {
        approve(record, call, note);
    } else if (action == "reject") {
        if (call.actor != approver)
            throw Invalid::permission;
        record["status"] = "rejected";
        record["approval"] = nullptr;
    } else if (action == "contest") {
        if (!listed(contesters, call.actor))
            throw Invalid::permission;
        // A contested payable can no longer be settled, because settle wants the status
        // authorized; it has to be verified and approved again.
        record["status"] = "contested";
        record["approval"] = nullptr;
    } else {
        settle(record, call);
    }
    // Reached only when the step has accepted the change. The new updatedAt also makes a save from
    // a page opened earlier fail its check.
    appendHistory(record, notedHistoryEntry(action, call.actor, call.name, call.stamp, note), Invalid::payload);
    record["updatedAt"] = call.stamp;
}

// What a report keeps of a record: its figures as stored, a missing text as "" and a missing number as 0.
json::object snapshotOf(const json::object& record)
{
    // The values are copied, so a later save or payment does not alter an earlier report. The line
    // keeps neither the record's id nor its reference.
    json::object line;
    line.reserve(7);
    line.emplace("type", storedOr(record, "type", ""));
    line.emplace("currency", storedOr(record, "currency", ""));
    line.emplace("partner", storedOr(record, "partner", ""));
    line.emplace("due", storedOr(record, "due", ""));
    line.emplace("amount", storedOr(record, "amount", 0));
    line.emplace("settled", storedOr(record, "settled", 0));
    line.emplace("status", storedOr(record, "status", ""));
    return line;
}

void report(json::object& store, const Call& call)
{
    if (call.actor != accountant)
        throw Invalid::permission;
    std::string note = trimmedText(call.payload, "note");
    if (note.empty())
        throw Invalid::permission;
    json::array snapshot;
    // Without a list to read, the report is built with an empty snapshot; the check of records at
    // the end of apply still refuses a list that cannot be read.
    if (const json::array* records = objectList(store, "records")) {
        snapshot.reserve(records->size());
        for (const json::value& record : *records)
            snapshot.push_back(snapshotOf(record.get_object()));
    }
    json::object entry;
    entry.reserve(6);
    entry.emplace("id", call.context.newId());
    entry.emplace("note", note);
    entry.emplace("snapshot", std::move(snapshot));
    entry.emplace("actorId", call.actor);
    entry.emplace("actorName", call.name);
    entry.emplace("timestamp", call.stamp);
    writableList(store, "reports", Invalid::payload).push_back(std::move(entry));
}

}  // namespace

bool authorized(std::string_view account)
{
    return listed(authorizedAccounts, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (!authorized(actor))
        store.clear();
}

void apply(json::object& store, const Call& call)
{
    // This comes before the action word is looked at, so an outsider gets permission even for an
    // unknown action.
    if (!authorized(call.actor))
        throw Invalid::permission;
    const std::string_view action = call.action;
    if (action == "save")
        save(store, call);
    else if (action == "verify" || action == "approve" || action == "reject" || action == "contest" ||
             action == "settle")
        step(store, action, call);
    else if (action == "report")
        report(store, call);
    else
        throw Invalid::payload;
    // Every change writes the records back: a list that cannot be read is refused, never replaced.
    if (writableList(store, "records", Invalid::payload).size() > maxRecords)
        throw Invalid::payload;
    store["updatedAt"] = call.stamp;
}

}  // namespace zel::Finance
