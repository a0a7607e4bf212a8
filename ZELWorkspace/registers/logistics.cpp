/*
 * Runs one logistics call against the store and cuts the store down to what an account may see.
 * For a change, apply picks the action by name; the action checks the actor's right and the
 * payload, edits the store's lists in place and throws Invalid to refuse. Once the action returns,
 * apply stamps the store and checks the number of movements, so a refusal can still follow a
 * finished edit and the caller must be ready to drop the store. For reading, filtered uses the
 * "people" lists that assign writes to decide which projects an account sees.
 */
#include "registers/logistics.h"

#include "registers/documents.h"
#include "registers/logistics_actions.h"
#include "registers/project_assignments.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <cstdint>

namespace zel::Logistics {
namespace detail {

using namespace registers;
using namespace common;

// An account listed here passes every coordinator check and, through fullView, also reads the
// store uncut.
constexpr std::array<std::string_view, 4> coordinators{"ceo", "cofounder", "pemo-general", "pelino"};
constexpr std::array<std::string_view, 2> viewersBesideCoordinators{"galmin", "nivera"};

constexpr std::size_t taskCount = 12;
constexpr std::string_view taskPerson = "pelino";
// taskSave ties conditions to these: every status but "planned" needs a valid day, and "done" also
// needs a note and at least one document.
constexpr std::array<std::string_view, 4> taskStatuses{"planned", "active", "blocked", "done"};

// More stored movements than this refuse every change.
constexpr std::size_t maxMovements = 5000;

// The note is read from the top level of the payload. In taskSave the task's own note sits inside
// "task", so the history note and the task note are two separate values.
json::object entry(std::string_view action, const Call& call)
{
    return notedHistoryEntry(action, call.actor, call.name, call.stamp, trimmedText(call.payload, "note"));
}

namespace {

// The twelve tasks, once: a store that already has tasks keeps them.
void initTasks(json::object& store, const Call& call)
{
    // A missing title list, or one without exactly twelve texts, is refused as permission, the
    // same answer as a missing right.
    const json::value* titles = member(call.payload, "titles");
    if (!coordinator(call.actor) || titles == nullptr || !isTextList(*titles) ||
        titles->get_array().size() != taskCount)
        throw Invalid::permission;
    // A repeated call ends quietly instead of being refused, and apply still renews the store's
    // "updatedAt". An empty list does not count as having tasks and is filled.
    const json::value* stored = member(store, "tasks");
    if (stored != nullptr && stored->is_array() && !stored->get_array().empty())
        return;
    json::array& tasks = writableList(store, "tasks", Invalid::payload);
    // Raised before use, so the tasks are numbered 1 to 12 in the order of the titles.
    std::int64_t number = 0;
    for (const json::value& title : titles->get_array()) {
        json::object task;
        task.reserve(10);
        task.emplace("id", call.context.newId());
        task.emplace("number", ++number);
        task.emplace("title", title);
        task.emplace("person", taskPerson);
        task.emplace("date", "");
        task.emplace("status", "planned");
        task.emplace("note", "");
        task.emplace("documents", json::array());
        task.emplace("history", json::array{entry("task_created", call)});
        task.emplace("updatedAt", call.stamp);
        tasks.push_back(std::move(task));
    }
}

// The new values come from the nested "task", while the record to change is looked up from the
// payload around it. All checks on the sent values run before the stored task is touched.
void taskSave(json::object& store, const Call& call)
{
    const json::value* sent = member(call.payload, "task");
    if (!coordinator(call.actor) || sent == nullptr || !sent->is_object())
        throw Invalid::permission;
    const json::object& task = sent->get_object();
    // Checked before the indexing below, which would add a null under a missing key and then read
    // it as an array.
    if (objectList(store, "tasks") == nullptr)
        throw Invalid::payload;
    json::array& tasks = store["tasks"].get_array();
    std::optional<std::size_t> found = indexOfPayloadRecord(tasks, call.payload);
    if (!found)
        throw Invalid::payload;
    json::object& stored = tasks[*found].get_object();
    // Compares the sent task with the stored one, so it has to run before any stored field is
    // overwritten.
    if (isStaleEdit(task, stored))
        throw Invalid::payload;
    std::optional<std::string_view> status = text(task, "status");
    if (!status || !listed(taskStatuses, *status))
        throw Invalid::payload;
    std::optional<std::string_view> date = text(task, "date");
    // A planned task may keep the empty date that initTasks gave it; its date has to be text but
    // is not checked as a day. Moving the same task to "active" requires a valid one.
    if (!date || (*status != "planned" && !validDay(*date)))
        throw Invalid::payload;
    std::optional<std::string_view> note = text(task, "note");
    if (!note)
        throw Invalid::payload;
    const json::value* sentDocuments = member(task, "documents");
    json::array documents = checkedFiles(sentDocuments, Invalid::payload);
    // Has its own refusal, evidence, so the caller can tell missing proof from a malformed
    // payload.
    if (*status == "done" && (note->empty() || documents.empty()))
        throw Invalid::evidence;

    // The history goes first because it can still refuse; the fields after it are then plain
    // overwrites.
    appendHistory(stored, entry("task_updated", call), Invalid::payload);
    stored["date"] = *date;
    stored["status"] = *status;
    stored["note"] = *note;
    // The checked list, which is the value sent for every list of documents; a value that is no list is
    // stored as an empty one rather than left in the record.
    if (sentDocuments != nullptr)
        stored["documents"] = std::move(documents);
    else
        stored.erase("documents");
    stored["updatedAt"] = call.stamp;
}

// Creates the assignment of a project or replaces its people. The sent list replaces the stored
// one whole, so leaving a person out removes them, and an empty list is refused.
void assign(json::object& store, const Call& call)
{
    std::string project = trimmedText(call.payload, "project");
    const json::value* people = member(call.payload, "people");
    if (!coordinator(call.actor) || project.empty() || people == nullptr || !isTextList(*people) ||
        people->get_array().empty())
        throw Invalid::permission;
    // One unknown account refuses the whole list, before the store is touched.
    for (const json::value& person : people->get_array())
        if (!isKnown(call, person.get_string()))
            throw Invalid::permission;

    json::array& assignments = writableList(store, "assignments", Invalid::payload);
    // A project is identified by its trimmed name, not by an id. A record without a "project" text
    // never matches.
    auto same = [&](const json::value& record) { return text(record.get_object(), "project") == project; };
    auto found = std::find_if(assignments.begin(), assignments.end(), same);
    if (found == assignments.end()) {
        json::object record;
        record.reserve(3);
        record.emplace("project", project);
        record.emplace("people", *people);
        record.emplace("history", json::array{entry("assignment_created", call)});
        assignments.push_back(std::move(record));
        return;
    }
    // The record is rebuilt from its three keys; anything else it held is dropped.
    json::object& stored = found->get_object();
    json::object record;
    record.reserve(3);
    record.emplace("project", project);
    record.emplace("people", *people);
    // The old history has to be taken over before the new entry is appended, and before the stored
    // record is overwritten at the end, or it would be lost.
    takeHistory(record, &stored);
    appendHistory(record, entry("assignment_updated", call), Invalid::payload);
    stored = std::move(record);
}

}  // namespace
}  // namespace detail

using namespace registers;
using namespace common;

bool coordinator(std::string_view account)
{
    return listed(detail::coordinators, account);
}

bool fullView(std::string_view account)
{
    return coordinator(account) || listed(detail::viewersBesideCoordinators, account);
}

std::set<std::string, std::less<>> projects(const json::object& store, std::string_view account)
{
    // Without a readable assignment list the account has no projects, and filtered then leaves it
    // only the assets it is responsible for.
    const json::array* assignments = objectList(store, "assignments");
    if (assignments == nullptr)
        return {};
    return assignedProjects(*assignments, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (fullView(actor))
        return;
    // Worked out while the assignments are still in the store; they are taken out below.
    const auto mine = projects(store, actor);
    auto ofMine = [&](const json::object& record, std::string_view key) {
        std::optional<std::string_view> project = text(record, key);
        return project && mine.contains(*project);
    };
    json::value assignments = take(store, "assignments");
    json::value movements = take(store, "movements");
    json::value assets = take(store, "assets");
    keepRecords(assignments, [&](const json::object& r) { return ofMine(r, "project"); });
    // Either end is enough: a movement from project A to project B is also seen by someone
    // assigned only to B.
    keepRecords(movements, [&](const json::object& r) {
        return ofMine(r, "project") || ofMine(r, "destinationProject");
    });
    keepRecords(assets, [&](const json::object& r) { return ofMine(r, "project") || text(r, "responsible") == actor; });
    // Emptying the store and putting back three lists drops every other key, "tasks" and "reports"
    // among them, so a new key stays hidden from these accounts until it is added here.
    store.clear();
    store.reserve(3);
    store.emplace("assignments", std::move(assignments));
    store.emplace("movements", std::move(movements));
    store.emplace("assets", std::move(assets));
}

void apply(json::object& store, const Call& call)
{
    const std::string_view action = call.action;
    if (action == "initTasks")
        detail::initTasks(store, call);
    else if (action == "taskSave")
        detail::taskSave(store, call);
    else if (action == "assign")
        detail::assign(store, call);
    else if (action == "movement")
        detail::movement(store, call);
    else if (action == "confirm")
        detail::decide(store, call, true);
    else if (action == "reject")
        detail::decide(store, call, false);
    else if (action == "asset")
        detail::asset(store, call);
    else if (action == "assetCheck")
        detail::assetCheck(store, call);
    else if (action == "report")
        detail::report(store, call);
    else
        throw Invalid::payload;

    // Every change writes the movement list back; one that cannot be read is kept as stored, since only the
    // movement actions change it and they refuse such a list.
    if (!store.contains("movements"))
        store["movements"] = json::array();
    store["updatedAt"] = call.stamp;
    // Counted after the action, so the movement just added is included: the 5000th is accepted and
    // the 5001st refused.
    const json::array* movements = objectList(store, "movements");
    if (movements != nullptr && movements->size() > detail::maxMovements)
        throw Invalid::payload;
}

}  // namespace zel::Logistics
