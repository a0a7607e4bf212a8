/*
 * Applies one action to a store of project tasks and reports, and cuts the store down to what an
 * account may see. apply first makes sure that there is a task list, then passes the call to one
 * handler, and at the end checks the number of tasks and stamps the store. The handlers report bad
 * input by throwing Invalid, which can happen after tasks were already added. manager decides the
 * rights in filtered, initialize and save, while report tests its own list of accounts.
 */
#include "registers/project_operations.h"

#include "registers/constant_lists.h"
#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <array>
#include <cstdint>
#include <utility>

namespace zel::ProjectOperations {
namespace {

using namespace registers;
using namespace common;

constexpr std::array<std::string_view, 3> managers{"ceo", "cofounder", "pemo-general"};
constexpr std::array<std::string_view, 3> reportAuthors{"pemo-general", "ceo", "cofounder"};
constexpr std::array<std::string_view, 3> frequencies{"Zilnic", "Săptămânal", "Lunar"};
constexpr std::array<std::string_view, 4> statuses{"planned", "active", "blocked", "done"};
constexpr std::array<std::string_view, 3> priorities{"Scăzută", "Normală", "Ridicată"};
// The keys of a task that a save takes over from the page.
constexpr std::array<std::string_view, 6> taskKeys{"note", "documents", "status", "person", "deadline", "priority"};

// The list of titles must have exactly this length, and the title at index i belongs to task
// number i + 1.
constexpr std::size_t runLength = 12;
constexpr std::size_t maxProjectsPerSetup = 100;
constexpr std::size_t maxProjectName = 100;
constexpr std::size_t maxTitle = 300;
constexpr std::size_t maxTaskNote = 5'000;
constexpr std::size_t maxReportNote = 10'000;
// At 12 tasks each, this is room for 250 projects. apply tests the total after the action has run.
constexpr std::size_t maxTasks = 3'000;

constexpr std::string_view firstPerson = "pemo-general";
// Given to new tasks and assumed when a save sends no status. It is also the one status that needs
// no deadline.
constexpr std::string_view defaultStatus = "planned";
constexpr std::string_view defaultPriority = "Normală";

// The stored tasks; a missing list starts empty. A list that cannot be read is refused rather than replaced
// by the tasks of this change.
json::array& taskList(json::object& store)
{
    return writableList(store, "tasks", Invalid::payload);
}

json::object newTask(std::int64_t number, std::string_view project, std::string_view title, const Call& call)
{
    json::array history;
    history.push_back(historyEntry("create", call.actor, call.name, call.stamp));
    json::object task;
    task.reserve(12);
    task.emplace("id", call.context.newId());
    task.emplace("number", number);
    task.emplace("project", project);
    task.emplace("title", title);
    task.emplace("person", firstPerson);
    // An empty deadline fits the planned status set below; save asks for a day as soon as the
    // status is another one.
    task.emplace("deadline", "");
    task.emplace("priority", defaultPriority);
    task.emplace("status", defaultStatus);
    task.emplace("note", "");
    task.emplace("documents", json::array());
    task.emplace("updatedAt", call.stamp);
    task.emplace("history", std::move(history));
    return task;
}

// Adds only the tasks that a project lacks and leaves existing ones as they are. A project that
// holds numbers 1 to 10 gets 11 and 12.
void initialize(json::array& tasks, const Call& call)
{
    if (!manager(call.actor))
        throw Invalid::permission;
    const json::value* projects = member(call.payload, "projects");
    const json::value* titles = member(call.payload, "titles");
    if (projects == nullptr || !isTextList(*projects) || projects->get_array().size() > maxProjectsPerSetup ||
        titles == nullptr || !isTextList(*titles) || titles->get_array().size() != runLength)
        throw Invalid::permission;

    // Every (project, number) that already has its task, those made by this step included.
    std::set<std::pair<std::string, std::int64_t>> existing;
    for (const json::value& element : tasks) {
        const json::object& task = element.get_object();
        std::optional<std::string_view> project = text(task, "project");
        std::optional<std::int64_t> number = integer(member(task, "number"));
        if (project && number)
            existing.emplace(std::string(*project), *number);
    }

    // Names and titles are taken exactly as sent: names differing in case or spacing are different projects.
    for (const json::value& project : projects->get_array()) {
        std::string_view name = project.get_string();
        if (name.empty() || !withinLength(name, maxProjectName))
            throw Invalid::payload;
        for (std::size_t i = 0; i < runLength; ++i) {
            const auto number = static_cast<std::int64_t>(i + 1);
            // The insertion tests and claims the pair at once, so a name sent twice gets one run.
            // A pair that exists is skipped before its title is looked at, so an empty title is
            // refused only where it would be used.
            if (!existing.emplace(std::string(name), number).second)
                continue;
            std::string_view title = titles->get_array()[i].get_string();
            if (title.empty() || !withinLength(title, maxTitle))
                throw Invalid::payload;
            tasks.push_back(newTask(number, name, title, call));
        }
    }
}

// Checks the rights first, then whether the edit is stale, then the type of each value and the
// rules between them. The stored task is first written to when the history entry is added, after
// all these tests.
void save(json::array& tasks, const Call& call)
{
    std::optional<std::string_view> id = text(call.payload, "id");
    // A missing id and an unknown one end in the same refusal.
    std::optional<std::size_t> found = id ? indexOfRecord(tasks, *id) : std::nullopt;
    if (!found)
        throw Invalid::permission;
    json::object& target = tasks[*found].get_object();
    const json::value* sent = member(call.payload, "task");
    if (sent == nullptr || !sent->is_object())
        throw Invalid::permission;
    const json::object& task = sent->get_object();
    const bool byManager = manager(call.actor);
    // The right to edit depends on the stored person and not on the sent one; otherwise an account
    // could claim a task by naming itself in the payload.
    if (!byManager && text(target, "person") != call.actor)
        throw Invalid::permission;
    if (isStaleEdit(task, target))
        throw Invalid::payload;
    // A key the page sends must hold its kind of value: texts, and a list of valid documents. Anything else
    // would be read as absent and the save answered as done while the task stayed as it was.
    for (std::string_view key : taskKeys) {
        const json::value* value = member(task, key);
        if (value != nullptr && key != "documents" && !value->is_string())
            throw Invalid::payload;
    }
    json::array documents = checkedSentFiles(member(task, "documents"), Invalid::payload);

    // A save that sends no person is tested with the stored one, which must then also be a known
    // account.
    const std::string person(text(task, "person").value_or(textOrEmpty(target, "person")));
    if (!call.known.contains(person))
        throw Invalid::permission;
    // The account already owns the stored task at this point, so this test stops it from handing
    // the task to somebody else.
    if (!byManager && person != call.actor)
        throw Invalid::permission;

    const std::string_view status = text(task, "status").value_or(defaultStatus);
    const std::string_view deadline = textOrEmpty(task, "deadline");
    const std::string_view note = textOrEmpty(task, "note");
    const std::string_view priority = text(task, "priority").value_or(defaultPriority);
    if (!listed(statuses, status) || !listed(priorities, priority) || !withinLength(note, maxTaskNote))
        throw Invalid::payload;
    if (!deadline.empty() && !validDay(deadline))
        throw Invalid::payload;
    // The deadline must be part of the sent task: "active" with an empty deadline is refused,
    // while "planned" with an empty one passes.
    if (status != defaultStatus && deadline.empty())
        throw Invalid::payload;
    // Trimmed for this test only, so a note of blanks is no evidence. The note is stored as sent.
    const bool noted = !trimmed(note).empty();
    if (status == "done" && (!noted || documents.empty()))
        throw Invalid::evidence;
    // A blocked task needs a reason but, unlike a finished one, no document.
    if (status == "blocked" && !noted)
        throw Invalid::evidence;

    // The entry keeps what the task held before the save, whatever its type; "" when it had nothing.
    json::object entry = historyEntry("update", call.actor, call.name, call.stamp);
    entry.emplace("previousStatus", storedOr(target, "status", ""));
    entry.emplace("previousNote", storedOr(target, "note", ""));
    entry.emplace("previousResponsible", storedOr(target, "person", ""));
    entry.emplace("previousDeadline", storedOr(target, "deadline", ""));
    appendHistory(target, std::move(entry), Invalid::payload);

    // A key that the page leaves out keeps its stored value; nothing is removed here.
    for (std::string_view key : taskKeys) {
        if (key == "documents" && member(task, key) != nullptr)
            target[key] = std::move(documents);  // the documents as sent, already copied by the test
        else if (const json::value* value = member(task, key))
            target[key] = *value;
    }
    target["updatedAt"] = call.stamp;
    target["updatedBy"] = call.name;
    // Saving as done sets the time of this save, and doing so again moves it. Saving with another
    // status empties it.
    target["completedAt"] = status == "done" ? std::string_view(call.stamp) : std::string_view();
}

// The project name isn't compared with the tasks, so a report may name a project that has none.
void report(json::object& store, const Call& call)
{
    if (!listed(reportAuthors, call.actor))
        throw Invalid::payload;
    std::optional<std::string_view> project = text(call.payload, "project");
    if (!project || project->empty())
        throw Invalid::payload;
    std::optional<std::string_view> note = text(call.payload, "note");
    // The limit applies to the note as sent, which is also the text that is stored; trimming only
    // shows whether it has any content.
    if (!note || !withinLength(*note, maxReportNote) || trimmed(*note).empty())
        throw Invalid::payload;
    std::optional<std::string_view> frequency = text(call.payload, "frequency");
    if (!frequency || !listed(frequencies, *frequency))
        throw Invalid::payload;
    writableList(store, "reports", Invalid::payload).push_back(json::object{
        {"id", call.context.newId()},
        {"project", *project},
        {"frequency", *frequency},
        {"note", *note},
        {"actorId", call.actor},
        {"actorName", call.name},
        {"timestamp", call.stamp},
    });
}

}  // namespace

bool manager(std::string_view account)
{
    return listed(managers, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (manager(actor))
        return;
    // The list has to be taken out before the store is cleared. All other keys, the reports among
    // them, are dropped for an account that is no manager.
    json::value tasks = take(store, "tasks");
    keepOwnRecords(tasks, actor);
    store.clear();
    store.emplace("tasks", std::move(tasks));
}

void apply(json::object& store, const Call& call)
{
    // Runs before the action is chosen, so an unreadable task list also stops a report, and a
    // missing one is created whatever the action.
    taskList(store);
    // The task list is looked up anew each time: adding a key to the store may move its members.
    if (call.action == "initialize")
        initialize(taskList(store), call);
    else if (call.action == "save")
        save(taskList(store), call);
    else if (call.action == "report")
        report(store, call);
    else
        throw Invalid::payload;

    // Counts the tasks after the action: with 2,995 stored, one new project would make 3,007 and
    // is refused.
    if (taskList(store).size() > maxTasks)
        throw Invalid::payload;
    store["updatedAt"] = call.stamp;
}

}  // namespace zel::ProjectOperations
