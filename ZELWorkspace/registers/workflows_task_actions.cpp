// The actions on an existing task: its evidence files, comments, deadline changes and status transitions.

#include "registers/documents.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "registers/workflows_actions.h"

#include <utility>

namespace zel::Workflows::detail {
namespace {

using namespace registers;
using namespace common;

// Who may move a task to the target status, and what else must hold.
struct Facts {
    std::string_view actor;
    Roles roles;
    std::string_view current;
    bool attached;
    bool isManager;

    bool carriesOut() const { return actor == roles.person || actor == roles.executor; }
};

bool mayMove(std::string_view target, const Facts& facts)
{
    const Roles& roles = facts.roles;
    if (target == "validated") {
        // A manager validates only as the verifier, or as the person of a task without one.
        bool validator = roles.verifier.empty() ? facts.actor == roles.person
                                                : facts.actor == roles.verifier && facts.actor != roles.person;
        return facts.current == "checking" && validator && facts.attached;
    }
    if (target == "returned")
        return !roles.verifier.empty() && facts.actor == roles.verifier && facts.current == "checking";
    if (target == "checking")
        return facts.carriesOut() && facts.attached;
    if (target == "active" || target == "blocked")
        return facts.carriesOut();
    if (target == "cancelled")
        return facts.actor == roles.person || facts.isManager;
    return facts.isManager;  // "new", "allocated"
}

bool hasAttachments(const json::object& task)
{
    const json::value* attached = member(task, "attachments");
    return attached != nullptr && attached->is_array() && !attached->get_array().empty();
}

}  // namespace

void attachments(json::array& tasks, std::size_t index, const Call& call)
{
    json::object& task = tasks[index].get_object();
    if (!manager(call.actor) && call.actor != Roles(task).person)
        throw Invalid::permission;
    // The list is replaced whole: an explicit empty one removes every attachment, but a missing or unreadable
    // list is refused, so the stored evidence is never lost to a malformed request.
    const json::value* sent = member(call.payload, "attachments");
    if (sent == nullptr)
        throw Invalid::payload;
    task["attachments"] = checkedSentFiles(sent, Invalid::payload, workflowAttachments);
}

void comment(json::array& tasks, std::size_t index, const Call& call)
{
    if (callNote(call).empty() || !withinLength(callNote(call), maxCommentLength))
        throw Invalid::payload;
    json::object entry;
    entry.reserve(4);
    entry.emplace("text", callNote(call));
    entry.emplace("author", call.name);
    entry.emplace("actorId", call.actor);
    entry.emplace("createdAt", call.stamp);
    writableList(tasks[index].get_object(), "comments", Invalid::payload).push_back(std::move(entry));
}

void deadline(json::array& tasks, std::size_t index, const Call& call)
{
    std::string date = payloadText(call, "date");
    std::string impact = payloadText(call, "impact");
    std::string attempted = payloadText(call, "attempted");
    std::string support = payloadText(call, "support");
    if (!validDay(date) || callNote(call).empty() || impact.empty() || attempted.empty() || support.empty())
        throw Invalid::evidence;

    json::object& task = tasks[index].get_object();
    const json::value* current = member(task, "date");
    json::value oldDate = current != nullptr ? *current : json::value("");
    // "originalDeadline" keeps the deadline given at creation.
    task["date"] = date;

    json::object change;
    change.reserve(8);
    change.emplace("oldDate", std::move(oldDate));
    change.emplace("newDate", std::move(date));
    change.emplace("reason", callNote(call));
    change.emplace("impact", std::move(impact));
    change.emplace("attempted", std::move(attempted));
    change.emplace("support", std::move(support));
    change.emplace("actorId", call.actor);
    change.emplace("timestamp", call.stamp);
    writableList(task, "deadlineChanges", Invalid::payload).push_back(std::move(change));
}

void transition(json::array& tasks, std::size_t index, const Call& call)
{
    std::string target = payloadText(call, "status");
    if (!listed(statuses, target) || callNote(call).empty())
        throw Invalid::payload;

    json::object& task = tasks[index].get_object();
    Facts facts{call.actor, Roles(task), text(task, "status").value_or(createdStatus), hasAttachments(task),
                manager(call.actor)};
    if (!mayMove(target, facts))
        throw target == "checking" ? Invalid::evidence : Invalid::permission;

    bool validated = target == "validated";
    task["status"] = target;
    task["done"] = validated;
    task["completionNote"] = callNote(call);
    if (!validated)
        return;
    task["validation"] = reviewStamp(call.actor, call.name, callNote(call), call.stamp);
    if (std::optional<json::object> next = nextOccurrence(tasks, task, call))
        tasks.push_back(std::move(*next));  // `task` may now dangle; nothing below uses it.
}

}  // namespace zel::Workflows::detail
