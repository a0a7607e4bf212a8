/*
 * Keeps a register of administrative controls, the remediation tasks that come out of them and the
 * assets handed to people. apply picks a function by action, and each one tests the account's
 * right before it changes the store. A control creates a task for each problem item, and taskStep
 * then moves such a task between its responsible person and the controller. The administrator
 * named by appoint is stored in the register itself, and that text decides who may save assets and
 * who sees the register uncut in filtered. Refusals are thrown as Invalid, and accepted changes
 * end with a new updatedAt.
 */
#include "registers/internal_services.h"

#include "registers/constant_lists.h"
#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace zel::InternalServices {
namespace {

using namespace registers;
using namespace common;

// Rights. The lists are a handful of ids: a scan of a constant array is the fastest set.
constexpr std::array<std::string_view, 3> oversightAccounts{"ceo", "cofounder", "pemo-general"};
// These accounts also count as administrators, whoever is appointed.
constexpr std::array<std::string_view, 2> appointers{"ceo", "cofounder"};
// The one account that may record controls and judge remedies; it does not appoint.
constexpr std::string_view controller = "pemo-general";

constexpr std::size_t controlItems = 6;
constexpr std::array<std::string_view, 3> itemStatuses{"ok", "problem", "na"};
constexpr std::string_view defaultTaskTitle = "Remediere administrativă";
// A returned task can be remedied again. One awaiting verification or already verified cannot.
constexpr std::array<std::string_view, 2> remediableStatuses{"pending", "returned"};

constexpr std::array<std::string_view, 5> assetCategories{
    "Autoturism",
    "Telefon",
    "Calculator / echipament birou",
    "Cheie / cartelă / telecomandă",
    "Contract / abonament / întreținere",
};

bool isKnown(const std::set<std::string>& known, std::string_view account)
{
    // The set holds std::string with the default ordering, which has no lookup by view, so a
    // string is built for it.
    return known.contains(std::string(account));
}

// The payload's "documents" after the document test.
json::array checkedDocuments(const json::object& payload)
{
    return checkedFiles(member(payload, "documents"), Invalid::payload);
}

// Names the administrator. There is one at a time: a new name replaces the previous one.
void appoint(json::object& store, const Call& call)
{
    if (!listed(appointers, call.actor))
        throw Invalid::permission;
    std::string person = trimmedText(call.payload, "person");
    if (!isKnown(call.known, person))
        throw Invalid::permission;
    // The history list is opened before the name is changed, so a list that cannot be written
    // refuses the appointment with the administrator still as it was.
    writableList(store, "appointmentHistory", Invalid::payload)
        .push_back(
            notedHistoryEntry("appointed", call.actor, call.name, call.stamp, trimmedText(call.payload, "note")));
    store["administrator"] = person;
}

// A problem item's remediation task, or Invalid::evidence when the item lacks a known person, a real
// deadline or a note.
json::object remediationTask(const json::object& item, std::size_t position, const std::string& controlId,
                             const std::string& location, const json::array& documents, const Call& call)
{
    std::optional<std::string_view> person = text(item, "person");
    std::optional<std::string_view> deadline = text(item, "deadline");
    std::optional<std::string_view> note = text(item, "note");
    // The order matters: each optional is tested before it is read. The person must match a known
    // account exactly as sent, since it is not trimmed here.
    if (!person || !isKnown(call.known, *person) || !deadline || !validDay(*deadline) || !note ||
        trimmed(*note).empty())
        throw Invalid::evidence;
    const json::value* label = member(item, "label");
    json::object task;
    task.reserve(11);
    // The position counts from 0, so a problem in the third item of control X gives the task X:2.
    // That keeps the ids apart within a control and leads back to the item.
    task.emplace("id", controlId + ":" + std::to_string(position));
    task.emplace("control", controlId);
    task.emplace("person", *person);
    // The label is copied as sent; the default title stands in only when the key is missing.
    task.emplace("title", label != nullptr ? *label : json::value(defaultTaskTitle));
    task.emplace("location", location);
    task.emplace("deadline", *deadline);
    task.emplace("note", *note);
    // Each task gets its own copy of the control's documents, so it stays complete without the
    // control.
    task.emplace("documents", documents);
    task.emplace("status", "pending");
    task.emplace("createdAt", call.stamp);
    json::array history;
    // This note is the one for the whole control, while the task's own note above comes from the
    // item.
    history.push_back(notedHistoryEntry("remediation_assigned", call.actor, call.name, call.stamp,
                                        trimmedText(call.payload, "note")));
    task.emplace("history", std::move(history));
    return task;
}

// Records one control and its tasks. The store is written only after all items have been judged.
void control(json::object& store, const Call& call)
{
    if (call.actor != controller)
        throw Invalid::permission;
    std::string date = trimmedText(call.payload, "date");
    if (!validDayUpTo(date, day(call.context.now)))
        throw Invalid::permission;
    std::string location = trimmedText(call.payload, "location");
    if (location.empty())
        throw Invalid::permission;
    const json::value* items = member(call.payload, "items");
    // isObjectList has to be tested before the size and before the loop, which read the value as
    // an array of objects. Any count other than six is refused, so a control cannot leave an item
    // out.
    if (items == nullptr || !isObjectList(*items) || items->get_array().size() != controlItems)
        throw Invalid::permission;

    // Drawn ahead of the record because the tasks carry it in their id and in their control field.
    const std::string controlId = call.context.newId();
    json::array documents = checkedDocuments(call.payload);

    // Tasks are gathered here first: if the fifth item is refused, the tasks of the first four
    // have not reached the store.
    json::array tasks;
    const json::array& list = items->get_array();
    for (std::size_t position = 0; position < list.size(); ++position) {
        const json::object& item = list[position].get_object();
        std::string_view status = textOrEmpty(item, "status");
        if (!listed(itemStatuses, status))
            throw Invalid::payload;
        // An item that is "ok" needs nothing more, a "problem" must be complete enough to become a
        // task, and "na" must say why in a note.
        if (status == "problem")
            tasks.push_back(remediationTask(item, position, controlId, location, documents, call));
        else if (status == "na" && textOrEmpty(item, "note").empty())
            throw Invalid::evidence;
    }

    json::object record;
    record.reserve(8);
    record.emplace("id", controlId);
    record.emplace("date", date);
    record.emplace("location", location);
    record.emplace("items", *items);
    // The documents can be moved only now, after the loop has copied them into the tasks.
    record.emplace("documents", std::move(documents));
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
    writableList(store, "controls", Invalid::payload).push_back(std::move(record));

    // Opened after the control has been stored: adding a list to the store may move the others,
    // and no reference to the controls is held any more.
    json::array& stored = writableList(store, "tasks", Invalid::payload);
    for (json::value& task : tasks)
        stored.push_back(std::move(task));
}

// "remedy", "verify" and "return": one task's round trip.
void taskStep(json::object& store, std::string_view action, const Call& call)
{
    std::optional<std::size_t> index = indexOfPayloadRecord(store, "tasks", call.payload);
    if (!index)
        throw Invalid::payload;
    std::string note = trimmedText(call.payload, "note");
    if (note.empty())
        throw Invalid::payload;

    json::object& task = store["tasks"].get_array()[*index].get_object();
    std::string_view status = textOrEmpty(task, "status");
    if (action == "remedy") {
        // A task without a readable person matches no account, because an empty optional never
        // equals a value.
        if (text(task, "person") != call.actor || !listed(remediableStatuses, status))
            throw Invalid::permission;
        json::array documents = checkedDocuments(call.payload);
        if (documents.empty())
            throw Invalid::evidence;
        // Kept apart from the task's documents, which came with the control. A second remedy after
        // a return replaces the files and result of the first.
        task["remedyDocuments"] = std::move(documents);
        task["result"] = note;
        task["status"] = "awaiting_verification";
    } else {
        // Shared by verify and return. Both need a remedy waiting, so a verified task takes no
        // further step.
        if (call.actor != controller || status != "awaiting_verification")
            throw Invalid::permission;
        // "returned" reopens the task for its person, who can remedy it once more; "verified" ends
        // the round trip.
        task["status"] = action == "verify" ? "verified" : "returned";
        task["verification"] = reviewStamp(call.actor, call.name, note, call.stamp);
    }
    // The history keeps every step with its note, whereas result and verification hold only the
    // latest.
    appendHistory(task, notedHistoryEntry(action, call.actor, call.name, call.stamp, note), Invalid::payload);
    task["updatedAt"] = call.stamp;
}

// The payload's "dates" when it is an object of texts, else {}; every filled-in date must name a real day.
json::object assetDates(const json::object& payload)
{
    const json::value* sent = member(payload, "dates");
    if (sent == nullptr || !sent->is_object())
        return {};
    const json::object& dates = sent->get_object();
    // The kinds are tested in a pass of their own, before any day is judged. One entry that is not
    // a text drops the whole object: a number next to an impossible day gives {}, not a refusal.
    for (const auto& entry : dates)
        if (!entry.value().is_string())
            return {};
    for (const auto& entry : dates) {
        std::string_view value = entry.value().get_string();
        if (!value.empty() && !validDay(value))
            throw Invalid::payload;
    }
    return dates;
}

// Registers an asset or, when the payload names a stored one, rebuilds it from the payload. Both
// require an administrator and a known responsible person.
void asset(json::object& store, const Call& call)
{
    if (!administrator(store, call.actor))
        throw Invalid::permission;
    std::string person = trimmedText(call.payload, "person");
    if (!isKnown(call.known, person))
        throw Invalid::permission;
    std::string name = trimmedText(call.payload, "name");
    std::string location = trimmedText(call.payload, "location");
    if (name.empty() || location.empty())
        throw Invalid::permission;
    std::string category = trimmedText(call.payload, "category");
    if (!listed(assetCategories, category))
        throw Invalid::permission;
    json::object dates = assetDates(call.payload);

    json::array& assets = writableList(store, "assets", Invalid::payload);
    std::optional<std::size_t> index = indexOfPayloadRecord(assets, call.payload);
    json::array documents = checkedDocuments(call.payload);

    // Points into the list, which must not grow while this is in use; the push at the end happens
    // only when it is null.
    json::object* stored = index ? &assets[*index].get_object() : nullptr;
    json::object entry = notedHistoryEntry(stored ? "asset_updated" : "asset_registered", call.actor, call.name,
                                           call.stamp, trimmedText(call.payload, "note"));
    // The old dates and the old responsible person go into the history entry, because the record
    // itself keeps only the current ones. They have to be copied before the stored asset is
    // overwritten. A new asset notes {} and an empty text.
    const json::value* previousDates = stored ? member(*stored, "dates") : nullptr;
    const json::value* previousPerson = stored ? member(*stored, "person") : nullptr;
    entry.emplace("previousDates", previousDates != nullptr ? *previousDates : json::value(json::object()));
    entry.emplace("previousResponsible", previousPerson != nullptr ? *previousPerson : json::value(""));

    json::object record;
    record.reserve(11);
    record.emplace("id", stored ? *member(*stored, "id") : json::value(call.context.newId()));
    record.emplace("name", name);
    record.emplace("category", category);
    record.emplace("location", location);
    record.emplace("person", person);
    record.emplace("reference", trimmedText(call.payload, "reference"));
    record.emplace("dates", std::move(dates));
    record.emplace("documents", std::move(documents));
    // An edit keeps the first registration time; an asset without one gets the time of this call.
    const json::value* createdAt = stored ? member(*stored, "createdAt") : nullptr;
    record.emplace("createdAt", createdAt != nullptr ? *createdAt : json::value(call.stamp));
    record.emplace("updatedAt", call.stamp);
    // The old history is carried over before the new entry is appended and before the stored asset
    // is replaced, which would otherwise drop it.
    takeHistory(record, stored);
    appendHistory(record, std::move(entry), Invalid::payload);

    if (stored != nullptr)
        *stored = std::move(record);
    else
        assets.push_back(std::move(record));
}

}  // namespace

bool oversight(std::string_view account)
{
    return listed(oversightAccounts, account);
}

bool administrator(const json::object& store, std::string_view account)
{
    // With nobody appointed the stored text is missing, and an empty optional equals no account,
    // not even an empty one.
    return listed(appointers, account) || text(store, "administrator") == account;
}

void filtered(json::object& store, std::string_view actor)
{
    // Oversight accounts and administrators see the store as it is; for others it is cut down in
    // place.
    if (oversight(actor) || administrator(store, actor))
        return;
    // Both lists are taken out before clear(), which drops everything else: controls, appointments
    // and the administrator's name. What is left are the records that belong to the account.
    json::value tasks = take(store, "tasks");
    json::value assets = take(store, "assets");
    keepOwnRecords(tasks, actor);
    keepOwnRecords(assets, actor);
    store.clear();
    store.reserve(2);
    store.emplace("tasks", std::move(tasks));
    store.emplace("assets", std::move(assets));
}

// Runs one action. The names have to be told apart here, because taskStep treats whatever is not
// "remedy" or "verify" as a return.
void apply(json::object& store, const Call& call)
{
    if (call.action == "appoint")
        appoint(store, call);
    else if (call.action == "control")
        control(store, call);
    else if (call.action == "remedy" || call.action == "verify" || call.action == "return")
        taskStep(store, call.action, call);
    else if (call.action == "asset")
        asset(store, call);
    else
        throw Invalid::payload;
    // Every change writes the task list back: one that cannot be read is refused, never replaced.
    writableList(store, "tasks", Invalid::payload);
    // Reached only when the action and the test of the task list went through, so a refused call
    // does not count as an update.
    store["updatedAt"] = call.stamp;
}

}  // namespace zel::InternalServices
