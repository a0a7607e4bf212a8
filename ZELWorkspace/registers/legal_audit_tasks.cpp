// The legal audit's task actions: saving a task with the document requests its missing checks become,
// splitting a task into subtasks, and the cofounder's validation or return of a finished task.

#include "registers/legal_audit_actions.h"

#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace zel::LegalAudit::detail {
namespace {

using namespace registers;
using namespace common;

// The task keys a save copies from the page, in this order.
constexpr std::array<std::string_view, 12> editableKeys{
    "deadline", "priority", "issues", "impact", "solution", "nextAction", "nextReview", "conclusion",
    "naReason", "critical", "documents", "checks"};
// Both dates are tested on the merged task, so a date already stored is tested too; an empty text
// passes as no date.
constexpr std::array<std::string_view, 2> taskDates{"deadline", "nextReview"};
// A subtask marked "na" counts as done just like a finished or validated one and does not hold its
// parent back.
constexpr std::array<std::string_view, 3> doneStatuses{"finished", "validated", "na"};

constexpr std::size_t maxChecks = 40;
constexpr std::size_t maxCheckLabel = 300;
constexpr std::size_t maxSubtaskTitle = 150;
// Categories whose tasks may be split into subtasks.
constexpr std::array<std::int64_t, 2> splittableCategories{4, 8};
// A subtask starts without the parent's outcome.
constexpr std::array<std::string_view, 9> outcomeKeys{
    "solvartaReview", "corvelaConfirmation", "completedAt", "critical", "conclusion", "issues", "impact",
    "solution", "nextAction"};

// Gives a task without a check list an empty one, so callers can loop and compare sizes without a
// null test. The reference points into the task and holds only while that task's list is left
// alone.
const json::array& checksOf(const json::object& task)
{
    // Static because a reference to it is returned; an ordinary local would be gone by the time
    // the caller reads it.
    static const json::array none;
    const json::array* checks = objectList(task, "checks");
    return checks != nullptr ? *checks : none;
}

// Both labels texts and equal, or both missing.
bool sameLabel(const json::object& sent, const json::object& stored)
{
    const json::value* a = member(sent, "label");
    const json::value* b = member(stored, "label");
    // With a label absent, the pointers are equal only when both are null, so a label added or
    // dropped by the page counts as a difference.
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->is_string() && b->is_string() && a->get_string() == b->get_string();
}

// The page may change the states of the checks, never which checks there are.
void checkChecklist(const json::object& task, const json::object& stored)
{
    // saveTask has by now copied the page's whole "checks" list over the stored one, so this
    // comparison is what holds the list in place. When the page sent no checks, the stored list is
    // compared with itself, and its states must still pass.
    const json::array& checks = checksOf(task);
    const json::array& before = checksOf(stored);
    // The sizes must match before the loop reads before[i]: with three stored checks and four sent
    // ones it would run past the end.
    if (checks.size() != before.size() || checks.size() > maxChecks)
        throw Invalid::payload;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const json::object& check = checks[i].get_object();
        if (!sameLabel(check, before[i].get_object()) || !withinLength(textOrEmpty(check, "label"), maxCheckLabel))
            throw Invalid::payload;
        std::optional<std::string_view> state = text(check, "status");
        if (!state || !listed(checkStates, *state))
            throw Invalid::payload;
        if (*state == notApplicable && textOrEmpty(check, "impact").empty())
            throw Invalid::payload;
    }
}

// What a finished task must show: every request accepted, every subtask done, the coordinator's hand, a
// conclusion, a document and no check left open.
bool finishingProven(const Audit& audit, const Call& call, std::string_view id, const json::object& task,
                     const json::array& documents)
{
    // Comparing optionals makes a request without a status count as not accepted. The requests are
    // those from before this save, since saveTask calls requestMissingDocuments later.
    for (const json::value& request : audit.requests)
        if (text(request.get_object(), "task") == id && text(request.get_object(), "status") != "accepted")
            return false;
    for (const json::value& other : audit.tasks) {
        if (text(other.get_object(), "parent") != id)
            continue;
        // Only direct subtasks are looked at, and one without a readable status counts as open.
        std::optional<std::string_view> status = text(other.get_object(), "status");
        if (!status || !listed(doneStatuses, *status))
            return false;
    }
    // A conclusion made of spaces trims to nothing and does not count. The documents are the list
    // the caller has already checked, not the raw value in the task.
    std::optional<std::string_view> conclusion = text(task, "conclusion");
    if (call.actor != coordinator || !conclusion || trimmed(*conclusion).empty() || documents.empty())
        return false;
    // A task without checks passes this loop. Since a missing check fails it, a save that finishes
    // a task leaves requestMissingDocuments nothing to do.
    for (const json::value& check : checksOf(task)) {
        std::optional<std::string_view> state = text(check.get_object(), "status");
        if (state != present && state != notApplicable)
            return false;
    }
    return true;
}

json::object newRequest(const Audit& audit, const Call& call, const std::string& requestId, std::string_view taskId,
                        const json::object& task, const json::object& check)
{
    // The name is copied when the request is made, and later updates do not refresh it. A task
    // without a project, or with one that is not found, gives "".
    json::value projectName = "";
    if (std::optional<std::string_view> project = text(task, "project"))
        if (std::optional<std::size_t> found = indexOfRecord(audit.projects, *project))
            projectName = storedOr(audit.projects[*found].get_object(), "name", "");
    json::object request;
    request.reserve(13);
    request.emplace("id", requestId);
    request.emplace("task", taskId);
    request.emplace("project", storedOr(task, "project", ""));
    request.emplace("projectName", std::move(projectName));
    request.emplace("label", storedOr(check, "label", ""));
    // These three members are dereferenced without a null test: requestMissingDocuments must have
    // found them to be texts before it calls this.
    request.emplace("person", *member(check, "person"));
    request.emplace("deadline", *member(check, "deadline"));
    request.emplace("impact", *member(check, "impact"));
    request.emplace("status", "pending");
    request.emplace("documents", json::array());
    request.emplace("createdAt", call.stamp);
    request.emplace("updatedAt", call.stamp);
    request.emplace("history", json::array{changeEntry(call, "requested", {})});
    return request;
}

// Every missing check becomes a request "<task id>:<position>" to its person, or updates the one it already has.
void requestMissingDocuments(Audit& audit, const Call& call, const std::string& id, const json::object& task)
{
    // The position can serve as identity because checkChecklist keeps the number and labels of the
    // checks: the third check of task "t1" maps to request "t1:2" on every save. Checks are
    // handled in turn, so a refusal at a later one leaves the earlier requests already changed in
    // the audit.
    const json::array& checks = checksOf(task);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const json::object& check = checks[i].get_object();
        // A check that is no longer missing is skipped here, and a request it got earlier stays as
        // it is.
        if (text(check, "status") != missing)
            continue;
        std::optional<std::string_view> person = text(check, "person");
        std::optional<std::string_view> deadline = text(check, "deadline");
        std::optional<std::string_view> impact = text(check, "impact");
        if (!person || !call.known.contains(std::string(*person)) || !deadline || !validDay(*deadline) || !impact ||
            impact->empty())
            throw Invalid::payload;
        const std::string requestId = id + ":" + std::to_string(i);
        std::optional<std::size_t> found = indexOfRecord(audit.requests, requestId);
        if (!found) {
            audit.requests.push_back(newRequest(audit, call, requestId, id, task, check));
            continue;
        }
        json::object& request = audit.requests[*found].get_object();
        // A request may pass to another person only while it is pending or in progress; in any
        // other state the whole save is refused.
        const bool samePerson = text(request, "person") == person;
        if (!samePerson && text(request, "status") != "pending" && text(request, "status") != "in_progress")
            throw Invalid::payload;
        // Saving a task again with the same person, deadline and impact adds no history entry and
        // keeps the request's old stamp.
        if (samePerson && text(request, "deadline") == deadline && text(request, "impact") == impact)
            continue;
        // Built before the fields below are overwritten, so it is given the request with its old
        // values. The request's status is not reset by an update.
        json::object entry = changeEntry(call, "request_updated", request);
        request["person"] = *person;
        request["deadline"] = *deadline;
        request["impact"] = *impact;
        request["updatedAt"] = call.stamp;
        appendHistory(request, std::move(entry), Invalid::payload);
    }
}

}  // namespace

// Merges the page's edits into a copy of the task, tests that copy, and puts it in place of the
// stored row as the last step. A refusal therefore leaves the stored task untouched, whichever
// test raised it.
void saveTask(Audit& audit, const Call& call)
{
    if (!privileged(call.actor))
        throw Invalid::permission;
    const std::string id = payloadText(call, "id");
    std::optional<std::size_t> index = indexOfRecord(audit.tasks, id);
    if (!index)
        throw Invalid::permission;
    const json::value* sent = member(call.payload, "task");
    if (sent == nullptr || !sent->is_object())
        throw Invalid::permission;
    const json::object& changes = sent->get_object();
    const json::object& stored = audit.tasks[*index].get_object();

    // A page that read the task before someone else saved it sends an older stamp and is refused.
    // The stamps are compared only when both sides have one.
    std::optional<std::string_view> seen = text(changes, "updatedAt");
    std::optional<std::string_view> current = text(stored, "updatedAt");
    if (seen && current && *seen != *current)
        throw Invalid::payload;

    // Keys outside editableKeys, such as "parent" or "history", keep their stored values even when
    // the page sends them.
    json::object task = stored;
    for (std::string_view key : editableKeys)
        if (const json::value* value = member(changes, key))
            task[key] = *value;

    // The page's status comes first, then the stored one. "validated" is refused from either
    // source because it is set by reviewTask, so a validated task can be saved only when the page
    // sends another status.
    std::string status = "not_started";
    if (std::optional<std::string_view> sentStatus = text(changes, "status"))
        status = *sentStatus;
    else if (std::optional<std::string_view> storedStatus = text(stored, "status"))
        status = *storedStatus;
    if (!listed(taskStatuses, status) || status == "validated")
        throw Invalid::payload;
    for (std::string_view key : taskDates) {
        std::optional<std::string_view> date = text(task, key);
        if (date && !date->empty() && !validDay(*date))
            throw Invalid::payload;
    }
    checkChecklist(task, stored);
    // Documents sent by the page must be a list of valid documents, so no save leaves a task with documents
    // that cannot be read; documents already stored are read as the document test reads them.
    const json::array documents = member(changes, "documents") != nullptr
                                      ? checkedSentFiles(member(changes, "documents"), Invalid::payload)
                                      : checkedFiles(member(task, "documents"), Invalid::payload);

    if (status == "finished") {
        if (!finishingProven(audit, call, id, task, documents))
            throw Invalid::evidence;
        // reviewTask accepts a task only with this confirmation in place. Both values are renewed
        // on each save that has the status "finished".
        task["corvelaConfirmation"] = confirmationOf(call);
        task["completedAt"] = call.stamp;
    }
    if (status == "na" && textOrEmpty(task, "naReason").empty())
        throw Invalid::evidence;

    // Runs after the status tests, so a save refused by them creates no requests. It changes the
    // requests list alone, which keeps `stored` valid for the history entry below.
    requestMissingDocuments(audit, call, id, task);

    task["status"] = status;
    // Any save withdraws the validator's review, and a save with another status than "finished"
    // also withdraws the coordinator's confirmation.
    task["solvartaReview"] = nullptr;
    if (status != "finished")
        task["corvelaConfirmation"] = nullptr;
    task["updatedAt"] = call.stamp;
    appendHistory(task, changeEntry(call, "task_updated", stored), Invalid::payload);
    audit.tasks[*index] = std::move(task);
}

// Appends a subtask built from a copy of the parent; the parent itself is not changed. An account
// without the right gets no index and so the same payload refusal as an unknown id.
void addSubtask(Audit& audit, const Call& call)
{
    const std::string id = payloadText(call, "id");
    std::optional<std::size_t> index = privileged(call.actor) ? indexOfRecord(audit.tasks, id) : std::nullopt;
    if (!index)
        throw Invalid::payload;
    const json::object& parent = audit.tasks[*index].get_object();
    std::optional<std::int64_t> category = integer(member(parent, "category"));
    if (!category || std::find(splittableCategories.begin(), splittableCategories.end(), *category) ==
                         splittableCategories.end())
        throw Invalid::payload;
    const std::string title = payloadText(call, "title");
    if (title.empty() || !withinLength(title, maxSubtaskTitle))
        throw Invalid::payload;

    // Only the labels are carried over; the person, deadline and impact of the parent's checks are
    // left behind and each state starts afresh.
    json::array checks;
    for (const json::value& check : checksOf(parent))
        checks.push_back(json::object{{"label", storedOr(check.get_object(), "label", "")}, {"status", toBeChecked}});
    // Every key not erased or reset below is inherited, the category included, so a subtask can
    // itself be split. A new task key that records an outcome has to be added to outcomeKeys, or
    // subtasks would start with it.
    json::object subtask = parent;
    for (std::string_view key : outcomeKeys)
        subtask.erase(key);
    subtask["id"] = call.context.newId();
    subtask["parent"] = id;
    subtask["title"] = title;
    subtask["status"] = "not_started";
    subtask["checks"] = std::move(checks);
    subtask["documents"] = json::array();
    subtask["deadline"] = "";
    subtask["history"] = json::array{changeEntry(call, "subtask_created", {})};
    subtask["updatedAt"] = call.stamp;
    subtask["assignedAt"] = call.stamp;
    // Must stay last: growing the list may move its rows, and `parent` refers to one of them.
    audit.tasks.push_back(std::move(subtask));
}

// Changes the task in place, so the status, confirmation and note are all tested before the first
// write.
void reviewTask(Audit& audit, const Call& call, std::string_view action)
{
    std::optional<std::size_t> index =
        call.actor == validator ? indexOfPayloadRecord(audit.tasks, call.payload) : std::nullopt;
    if (!index)
        throw Invalid::permission;
    json::object& task = audit.tasks[*index].get_object();
    const json::value* confirmation = member(task, "corvelaConfirmation");
    if (text(task, "status") != "finished" || confirmation == nullptr || !confirmation->is_object())
        throw Invalid::permission;
    const std::string note = payloadText(call, "note");
    if (note.empty())
        throw Invalid::permission;
    // Taken while the task still has the status "finished", so the entry is made from the state
    // before the review.
    json::object entry = changeEntry(call, action, task);
    // Any action other than "validate" returns the task. Either way it is no longer "finished", so
    // a second review is refused until the task is finished again.
    task["status"] = action == "validate" ? "validated" : "clarify";
    task["solvartaReview"] = reviewStamp(call.actor, call.name, note, call.stamp);
    appendHistory(task, std::move(entry), Invalid::payload);
    // The new stamp makes saveTask refuse a page that still holds the task as it was before the
    // review.
    task["updatedAt"] = call.stamp;
}

}  // namespace zel::LegalAudit::detail
