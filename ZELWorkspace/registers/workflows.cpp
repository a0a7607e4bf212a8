/*
 * Runs the actions of the task register and narrows the store to what one account may see. apply
 * fetches the task list and hands it to create or to actOnTask, which finds the task, admits the
 * actor, runs the action and then records it in the task's history. Changes are made directly in
 * the store, so a refusal can arrive after part of the work is done.
 */
#include "registers/workflows.h"

#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"
#include "registers/workflows_actions.h"

#include <utility>

namespace zel::Workflows {
namespace detail {

using namespace registers;
using namespace common;

std::string payloadText(const Call& call, std::string_view key)
{
    return trimmedText(call.payload, key);
}

std::string callNote(const Call& call)
{
    return payloadText(call, "note");
}

// The members are views into the task's own texts, so a Roles must not outlive the task or be used
// after those fields change.
Roles::Roles(const json::object& task)
    : person(textOrEmpty(task, "person")),
      executor(textOrEmpty(task, "executor")),
      verifier(textOrEmpty(task, "verifier"))
{
}

bool Roles::includes(std::string_view account) const
{
    return account == person || account == executor || account == verifier;
}

json::object noteEntry(std::string_view action, const Call& call)
{
    return notedHistoryEntry(action, call.actor, call.name, call.stamp, callNote(call));
}

namespace {

// Kept out of Roles::includes on purpose of access: filtered asks both, so consulted accounts see
// a task, while actOnTask asks only the roles.
bool consults(const json::object& task, std::string_view account)
{
    return textListHolds(member(task, "consulted"), account);
}

void create(json::array& tasks, const Call& call)
{
    // Every field is checked before anything is added, so a refusal in create leaves the task list
    // as it was.
    std::string person = payloadText(call, "person");
    if (!call.known.contains(person))
        throw Invalid::payload;
    // Anyone may give a task to themselves, only a manager to someone else; both faults of the person are payload.
    if (person != call.actor && !manager(call.actor))
        throw Invalid::payload;
    std::string title = payloadText(call, "title");
    std::string dept = payloadText(call, "dept");
    if (title.empty() || dept.empty())
        throw Invalid::payload;
    std::string date = payloadText(call, "date");
    if (!validDay(date))
        throw Invalid::payload;
    std::string priority = payloadText(call, "priority");
    if (!listed(priorities, priority))
        throw Invalid::payload;
    std::string criterion = payloadText(call, "criterion");
    if (criterion.empty())
        throw Invalid::payload;
    std::string recurrence = payloadText(call, "recurrence");
    if (!listed(recurrences, recurrence))
        throw Invalid::payload;
    std::string verifier = payloadText(call, "verifier");
    // A task may go without a verifier. One that is named must be a known account other than the
    // person, and breaking this is a permission refusal, unlike the other field checks here.
    if (!verifier.empty() && (!call.known.contains(verifier) || verifier == person))
        throw Invalid::permission;

    std::string executor = payloadText(call, "executor");
    // Without a named executor, the person carries out the task.
    if (executor.empty())
        executor = person;
    // A missing or mistyped list means nobody is consulted; it does not refuse the task.
    const json::value* sentConsulted = member(call.payload, "consulted");
    json::array consulted = sentConsulted != nullptr && isTextList(*sentConsulted) ? sentConsulted->get_array()
                                                                                    : json::array();
    json::array history;
    history.push_back(noteEntry("created", call));

    json::object task;
    // Room for the 21 keys added below, so the object need not grow while it is filled.
    task.reserve(21);
    task.emplace("id", call.context.newId());
    task.emplace("title", std::move(title));
    task.emplace("person", person);
    task.emplace("executor", std::move(executor));
    task.emplace("consulted", std::move(consulted));
    task.emplace("verifier", std::move(verifier));
    task.emplace("dept", std::move(dept));
    task.emplace("project", payloadText(call, "project"));
    task.emplace("description", payloadText(call, "description"));
    task.emplace("priority", std::move(priority));
    task.emplace("date", date);
    // Starts equal to "date", giving the task a separate record of its first deadline.
    task.emplace("originalDeadline", date);
    task.emplace("criterion", std::move(criterion));
    task.emplace("recurrence", std::move(recurrence));
    task.emplace("status", createdStatus);
    task.emplace("done", false);
    task.emplace("attachments", json::array());
    task.emplace("comments", json::array());
    task.emplace("createdAt", call.stamp);
    task.emplace("updatedAt", call.stamp);
    task.emplace("history", std::move(history));
    tasks.push_back(std::move(task));
}

void actOnTask(json::array& tasks, std::string_view action, const Call& call)
{
    // The task is looked up before the actor is checked, so an unknown task is a payload refusal
    // for everyone, managers included.
    std::optional<std::size_t> index = indexOfPayloadRecord(tasks, call.payload);
    if (!index)
        throw Invalid::payload;
    // Consulted accounts see the task but may not act on it.
    if (!manager(call.actor) && !Roles(tasks[*index].get_object()).includes(call.actor))
        throw Invalid::permission;

    if (action == "attachments")
        attachments(tasks, *index, call);
    else if (action == "comment")
        comment(tasks, *index, call);
    else if (action == "deadline")
        deadline(tasks, *index, call);
    else if (action == "transition")
        transition(tasks, *index, call);
    else
        throw Invalid::payload;

    // Fetched only now, by position: a transition may append the next occurrence and move the
    // tasks in memory, which would leave an earlier reference dangling.
    json::object& task = tasks[*index].get_object();
    // Comes after the action, so an action that throws leaves no history entry. If the stored
    // history is unreadable, this throws with the task already changed.
    appendHistory(task, noteEntry(action, call), Invalid::payload);
    task["updatedAt"] = call.stamp;
}

}  // namespace
}  // namespace detail

bool manager(std::string_view account)
{
    return detail::listed(detail::managers, account);
}

void filtered(json::object& store, std::string_view actor)
{
    // Managers keep the store untouched, including any keys besides "tasks".
    if (manager(actor))
        return;
    // Taken out before the store is cleared, which would otherwise destroy it. A missing or
    // malformed list ends up as an empty one, so the view always has "tasks".
    json::value tasks = registers::take(store, "tasks");
    registers::keepRecords(tasks, [actor](const json::object& task) {
        return detail::Roles(task).includes(actor) || detail::consults(task, actor);
    });
    store.clear();
    store.emplace("tasks", std::move(tasks));
}

void apply(json::object& store, const registers::Call& call)
{
    // A stored task list that cannot be read is kept as it is rather than replaced by the tasks of this call.
    json::array& tasks = registers::writableList(store, "tasks", Invalid::payload);

    if (call.action == "create")
        detail::create(tasks, call);
    else
        detail::actOnTask(tasks, call.action, call);

    // Checked after the action because both create and a transition can add a task. With 5,000
    // stored, one more is refused, by which time it is already in the list.
    if (tasks.size() > detail::maxTasks)
        throw Invalid::payload;
}

}  // namespace zel::Workflows
