/*
 * Runs changes on the hotel and restaurant store and cuts that store down to what an account may
 * see. apply() finds the action in the dispatch table, runs its handler and stamps the store once
 * the handler returns. The two task handlers are here, along with the small payload readers that
 * handlers share. apply() itself tests no rights, so a handler must check account and input and
 * throw Invalid to refuse. The rights functions combine constant account lists, and filtered()
 * picks what stays in the store by them.
 */
#include "registers/hospitality.h"

#include "registers/documents.h"
#include "registers/hospitality_actions.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace zel::Hospitality {
namespace {

using namespace registers;
using namespace common;

// Rights. The lists are a handful of ids: a scan of a constant array is the fastest set.
constexpr std::array<std::string_view, 5> oversightAccounts{"ceo", "cofounder", "falerina", "pemo-general",
                                                            "nivera"};
// "ilmarenta" is on both staff lists and so passes commercial() and kitchen() alike; passing
// commercial() is also what leaves the whole store visible in filtered().
constexpr std::array<std::string_view, 2> commercialStaff{"ilmarenta", "ruvik"};
constexpr std::array<std::string_view, 2> kitchenStaff{"ilmarenta", "chef-quilo"};
// The kitchen's own account: its view, and the task templates it may send.
constexpr std::string_view chef = "chef-quilo";

// What the chef sees of the store besides his own tasks.
constexpr std::array<std::string_view, 5> kitchenLists{"recipes", "lots", "lotMovements", "kitchenChecks",
                                                       "kitchenReports"};

constexpr std::array<std::string_view, 4> taskStatuses{"planned", "active", "blocked", "done"};
constexpr std::size_t maxTemplates = 28;
constexpr std::size_t maxTaskNote = 5000;

// Task templates: a list of objects whose every value is a text.
bool isTemplateList(const json::value& value)
{
    if (!isObjectList(value))
        return false;
    // Extra text fields pass this test, but newTask() copies only code, title and person, so they
    // do not reach the store.
    for (const json::value& element : value.get_array())
        for (const auto& field : element.get_object())
            if (!field.value().is_string())
                return false;
    return true;
}

bool hasTaskWithCode(const json::array& tasks, std::string_view code)
{
    for (const json::value& task : tasks)
        if (text(task.get_object(), "code") == code)
            return true;
    return false;
}

// Expects code, title and person to be present, which initTasks() checks first. The task starts as
// "planned" with an empty date, the one status for which taskSave() asks no valid day.
json::object newTask(const json::object& sent, const actions::Call& call)
{
    json::object task;
    task.reserve(10);
    task.emplace("id", call.context.newId());
    task.emplace("code", sent.at("code"));
    task.emplace("title", sent.at("title"));
    task.emplace("person", sent.at("person"));
    task.emplace("date", "");
    task.emplace("status", "planned");
    task.emplace("note", "");
    task.emplace("documents", json::array());
    task.emplace("updatedAt", call.stamp);
    task.emplace("history", json::array{actions::noteEntry(call, "task_created")});
    return task;
}

using Action = void (*)(json::object&, const actions::Call&);

// Keep the array size equal to the number of rows: a spare slot would hold an empty name and a
// null handler, which an empty action would match and call.
constexpr std::array<std::pair<std::string_view, Action>, 10> dispatch{{
    {"initTasks", actions::initTasks},
    {"taskSave", actions::taskSave},
    {"daily", actions::daily},
    {"lead", actions::lead},
    {"commercialReport", actions::commercialReport},
    {"recipe", actions::recipe},
    {"lot", actions::lot},
    {"lotMovement", actions::lotMovement},
    {"kitchenCheck", [](json::object& store, const actions::Call& call) {
         // Both kitchen actions share one handler and differ only in the list they name; a lambda
         // without captures converts to the plain function pointer the table holds.
         actions::kitchenRecord(store, call, "kitchenChecks");
     }},
    {"kitchenReport", [](json::object& store, const actions::Call& call) {
         actions::kitchenRecord(store, call, "kitchenReports");
     }},
}};

}  // namespace

namespace actions {

std::string payloadText(const Call& call, std::string_view key)
{
    return trimmedText(call.payload, key);
}

// A missing number and a sent 0 look the same to the caller; code that must tell them apart has to
// read the payload member itself, as checkFigures() does.
double payloadNumber(const Call& call, std::string_view key)
{
    return common::number(member(call.payload, key)).value_or(0);
}

json::array payloadFiles(const Call& call)
{
    return checkedFiles(member(call.payload, "documents"), Invalid::payload);
}

json::object noteEntry(const Call& call, std::string_view action)
{
    return notedHistoryEntry(action, call.actor, call.name, call.stamp, payloadText(call, "note"));
}

bool isKnown(const Call& call, std::string_view account)
{
    return call.known.contains(std::string(account));
}

// The call's own day counts too: on 2024-05-10 the date 2024-05-10 passes and 2024-05-11 does not.
bool pastDay(const Call& call, std::string_view date)
{
    return validDayUpTo(date, day(call.context.now));
}

void initTasks(json::object& store, const Call& call)
{
    if (!commercial(call.actor) && call.actor != chef)
        throw Invalid::permission;
    const json::value* sent = member(call.payload, "tasks");
    if (sent == nullptr || !isTemplateList(*sent) || sent->get_array().size() > maxTemplates)
        throw Invalid::permission;
    // A failing template refuses the whole call, so the tasks made before it leave with the discarded store.
    json::array& tasks = writableList(store, "tasks", Invalid::payload);
    for (const json::value& element : sent->get_array()) {
        const json::object& sentTask = element.get_object();
        std::optional<std::string_view> code = text(sentTask, "code");
        std::optional<std::string_view> person = text(sentTask, "person");
        if (!code || !text(sentTask, "title") || !person)
            throw Invalid::payload;
        if (!isKnown(call, *person))
            throw Invalid::payload;
        // The chef may create tasks for himself only; a single template for someone else refuses
        // the whole call.
        if (call.actor == chef && *person != chef)
            throw Invalid::payload;
        // Templates can be sent again: a code already in the list is skipped and its task keeps
        // its progress. Tasks added earlier in this loop count as well, so a code sent twice in
        // one call makes one task.
        if (hasTaskWithCode(tasks, *code))
            continue;
        tasks.push_back(newTask(sentTask, call));
    }
}

void taskSave(json::object& store, const Call& call)
{
    json::array& tasks = writableList(store, "tasks", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(tasks, call.payload);
    if (!found)
        throw Invalid::permission;
    const json::value* sent = member(call.payload, "task");
    if (sent == nullptr || !sent->is_object())
        throw Invalid::permission;
    const json::object& task = sent->get_object();
    // A reference into the store, so the writes below change the task in place. It holds only as
    // long as nothing is added to or removed from tasks.
    json::object& stored = tasks[*found].get_object();
    // The owner is read from the stored task, not from the sent one, so naming oneself in the
    // payload gives no right to the task.
    if (!oversight(call.actor) && text(stored, "person") != call.actor)
        throw Invalid::permission;
    if (isStaleEdit(task, stored))
        throw Invalid::permission;

    std::optional<std::string_view> date = text(task, "date");
    std::optional<std::string_view> status = text(task, "status");
    if (!date || !status || !listed(taskStatuses, *status))
        throw Invalid::permission;
    // A planned task may have any text as its date, even an empty one; "active", "blocked" and
    // "done" need a real day.
    if (*status != "planned" && !validDay(*date))
        throw Invalid::permission;
    std::optional<std::string_view> note = text(task, "note");
    if (!note || !withinLength(*note, maxTaskNote))
        throw Invalid::permission;
    json::array documents = checkedFiles(member(task, "documents"), Invalid::payload);
    // Closing a task needs both a note and a document: "done" with a note but no files is refused.
    if (*status == "done" && (note->empty() || documents.empty()))
        throw Invalid::evidence;

    // The sent task has passed its checks before this first write. The history entry takes its
    // note from the top level of the payload, while the task's own note comes from the "task"
    // object.
    appendHistory(stored, noteEntry(call, "task_updated"), Invalid::payload);
    stored["date"] = *date;
    stored["status"] = *status;
    stored["note"] = *note;
    // A save replaces the documents as a whole, so leaving them out removes the stored ones.
    if (const json::value* sentDocuments = member(task, "documents"))
        stored["documents"] = *sentDocuments;
    else
        stored.erase("documents");
    stored["updatedAt"] = call.stamp;
}

}  // namespace actions

bool oversight(std::string_view account)
{
    return listed(oversightAccounts, account);
}

bool commercial(std::string_view account)
{
    return oversight(account) || listed(commercialStaff, account);
}

bool kitchen(std::string_view account)
{
    return oversight(account) || listed(kitchenStaff, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (commercial(actor))
        return;
    if (actor != chef)
        return store.clear();
    // The keys are views of the constants in kitchenLists, not of the store's own keys, so they
    // stay valid after clear().
    std::vector<std::pair<std::string_view, json::value>> lists;
    lists.reserve(kitchenLists.size());
    for (std::string_view key : kitchenLists)
        if (store.contains(key))
            lists.emplace_back(key, take(store, key));
    // A kitchen list missing from the store stays missing in the result, whereas "tasks" is put
    // back in every case.
    json::value tasks = take(store, "tasks");
    keepOwnRecords(tasks, chef);
    store.clear();
    store.reserve(lists.size() + 1);
    for (auto& [key, list] : lists)
        store.emplace(key, std::move(list));
    store.emplace("tasks", std::move(tasks));
}

void apply(json::object& store, const Call& call)
{
    auto chosen = std::find_if(dispatch.begin(), dispatch.end(),
                               [&call](const auto& entry) { return entry.first == call.action; });
    if (chosen == dispatch.end())
        throw Invalid::payload;
    chosen->second(store, call);
    // Reached only when the handler did not throw; it also runs when the handler found nothing to
    // add, as when all template codes exist already.
    store["updatedAt"] = call.stamp;
}

}  // namespace zel::Hospitality
