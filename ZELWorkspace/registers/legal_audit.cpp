/*
 * Carries out one change to the audit register and cuts the register down to what an account may
 * see. A change moves the project, task and request lists out of the store into an Audit, lets one
 * action work on them, and writes them back only at the end, after the size limits hold. An
 * exception on the way skips the write-back, which is why the store must then be dropped. Creating
 * projects is done here, while the other actions are called by name and share the history and
 * confirmation helpers.
 */
#include "registers/legal_audit.h"

#include "registers/legal_audit_actions.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <utility>

namespace zel::LegalAudit {
namespace detail {

using namespace registers;
using namespace common;

constexpr std::size_t categoryCount = 12;
constexpr std::size_t maxNamesPerCall = 30;
constexpr std::size_t maxProjectName = 100;
constexpr std::size_t maxChecksPerCategory = 30;

// Checked on the totals after an action, not per call. 100 projects bring 100 x 12 = 1200 category
// tasks, which leaves 1800 of the 3000 for tasks added otherwise.
constexpr std::size_t maxProjects = 100;
constexpr std::size_t maxTasks = 3'000;
constexpr std::size_t maxRequests = 5'000;

// A history entry keeps these values of the record as they stood before the action.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> previousValues{{
    {"previousStatus", "status"},
    {"previousDeadline", "deadline"},
    {"previousNote", "note"},
    {"previousDelayReason", "delayReason"},
    {"previousResponsible", "person"},
    {"previousChecks", "checks"},
    {"previousConclusion", "conclusion"},
    {"previousImpact", "impact"},
    {"previousSolution", "solution"},
    {"previousNextAction", "nextAction"},
}};

std::string payloadText(const Call& call, std::string_view key)
{
    return trimmedText(call.payload, key);
}

// Must be called before the record is altered, because it copies the values it finds at that
// moment.
json::object changeEntry(const Call& call, std::string_view action, const json::object& before)
{
    json::object entry = historyEntry(action, call.actor, call.name, call.stamp);
    entry.reserve(entry.size() + previousValues.size());
    for (const auto& [key, field] : previousValues) {
        // A field the record lacks is still written, as "" or, for the checks, as an empty list,
        // so each entry carries the same ten previous values.
        if (const json::value* value = member(before, field))
            entry.emplace(key, *value);
        else if (field == "checks")
            entry.emplace(key, json::array());
        else
            entry.emplace(key, "");
    }
    return entry;
}

json::object confirmationOf(const Call& call)
{
    return reviewStamp(call.actor, call.name, std::nullopt, call.stamp);
}

namespace {

// The list under key, taken out of the store in the store's own storage.
json::array takeList(json::object& store, std::string_view key, bool& unreadable)
{
    json::value* list = store.if_contains(key);
    if (list == nullptr)
        return json::array(store.storage());
    // Raises the flag instead of throwing; finish turns it into a refusal, so the empty list
    // returned here never overwrites the unreadable one.
    if (!isObjectList(*list)) {
        unreadable = true;
        return json::array(store.storage());
    }
    return std::move(list->get_array());
}

bool projectNamed(const json::array& projects, std::string_view name)
{
    for (const json::value& project : projects)
        if (text(project.get_object(), "name") == name)
            return true;
    return false;
}

// The twelve categories numbered 1 to 12, each number once, in the order sent.
const json::array& categories(const json::object& payload)
{
    const json::array* sent = objectList(payload, "categories");
    if (sent == nullptr || sent->size() != categoryCount)
        throw Invalid::payload;
    // One slot more than the categories, so a number indexes its own slot and slot 0 stays unused.
    // The range test has to come before the lookup. With exactly twelve entries and no repeats,
    // none of 1 to 12 can be absent; a second 2, for example, is refused.
    std::array<bool, categoryCount + 1> seen{};
    for (const json::value& category : *sent) {
        std::optional<std::int64_t> number = integer(member(category.get_object(), "number"));
        if (!number || *number < 1 || *number > static_cast<std::int64_t>(categoryCount) || seen[*number])
            throw Invalid::payload;
        seen[*number] = true;
    }
    return *sent;
}

json::object categoryTask(const json::object& category, const std::string& project, const Call& call)
{
    std::optional<std::int64_t> number = integer(member(category, "number"));
    const json::value* title = member(category, "title");
    const json::value* labels = member(category, "checks");
    if (!number || title == nullptr || !title->is_string() || labels == nullptr || !isTextList(*labels) ||
        labels->get_array().size() > maxChecksPerCategory)
        throw Invalid::payload;
    // The order sent is kept and matters later: an accepted document request finds its check by
    // position in this list, counted from 0.
    json::array checks;
    checks.reserve(labels->get_array().size());
    for (const json::value& label : labels->get_array())
        checks.push_back(json::object{{"label", label}, {"status", toBeChecked}});
    json::object task;
    task.reserve(13);
    task.emplace("id", call.context.newId());
    task.emplace("project", project);
    task.emplace("category", *number);
    task.emplace("title", *title);
    task.emplace("owner", coordinator);
    task.emplace("assignedAt", call.stamp);
    task.emplace("status", "not_started");
    task.emplace("priority", "normal");
    task.emplace("deadline", "");
    task.emplace("checks", std::move(checks));
    task.emplace("documents", json::array());
    task.emplace("history", json::array{historyEntry("create", call.actor, call.name, call.stamp)});
    task.emplace("updatedAt", call.stamp);
    return task;
}

// Runs after the action, so the limits also refuse changes that add nothing if a list is already
// too long. The new time is set even when the action changed no record.
void finish(Audit& audit, const Call& call)
{
    if (audit.unreadable || audit.projects.size() > maxProjects || audit.tasks.size() > maxTasks ||
        audit.requests.size() > maxRequests)
        throw Invalid::payload;
    audit.store["projects"] = std::move(audit.projects);
    audit.store["tasks"] = std::move(audit.tasks);
    audit.store["requests"] = std::move(audit.requests);
    audit.store["updatedAt"] = call.stamp;
}

}  // namespace

// The members are initialised in the order the struct declares them. The flag must stay declared
// before the three lists, or its default false would wipe out what takeList reported.
Audit::Audit(json::object& stored)
    : store(stored),
      projects(takeList(stored, "projects", unreadable)),
      tasks(takeList(stored, "tasks", unreadable)),
      requests(takeList(stored, "requests", unreadable))
{
}

void addProjects(Audit& audit, const Call& call)
{
    if (!privileged(call.actor))
        throw Invalid::permission;
    const json::array& sent = categories(call.payload);
    const json::value* names = member(call.payload, "projects");
    if (names == nullptr || !isTextList(*names) || names->get_array().empty() ||
        names->get_array().size() > maxNamesPerCall)
        throw Invalid::payload;
    for (const json::value& element : names->get_array()) {
        const std::string_view name = element.get_string();
        if (name.empty() || !withinLength(name, maxProjectName))
            throw Invalid::payload;
        // Skips a known name without an error. Projects added earlier in this call count too: with
        // "A" stored, sending "A", "B", "B" adds one project and twelve tasks.
        if (projectNamed(audit.projects, name))
            continue;
        // Kept in a variable because the twelve tasks refer to their project by this id.
        std::string id = call.context.newId();
        audit.projects.push_back(json::object{
            {"id", id},
            {"name", name},
            {"createdAt", call.stamp},
            {"actorId", call.actor},
        });
        for (const json::value& category : sent)
            audit.tasks.push_back(categoryTask(category.get_object(), id, call));
    }
}

}  // namespace detail

bool privileged(std::string_view account)
{
    return detail::listed(detail::privilegedAccounts, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (privileged(actor))
        return;
    // Taken out before the clear, which drops the projects, tasks and claims along with the rest.
    json::value requests = registers::take(store, "requests");
    registers::keepOwnRecords(requests, actor);
    store.clear();
    store.emplace("requests", std::move(requests));
}

void apply(json::object& store, const registers::Call& call)
{
    using namespace detail;
    // From here until finish the store lacks its three lists, so actions must reach them through
    // audit. Claims are not among them and are written straight to the store.
    Audit audit(store);
    const std::string_view action = call.action;
    // Both names run the same code, so repeating "initialize" only adds projects whose names are
    // not there yet.
    if (action == "initialize" || action == "addProject")
        addProjects(audit, call);
    else if (action == "saveTask")
        saveTask(audit, call);
    else if (action == "addSubtask")
        addSubtask(audit, call);
    else if (action == "validate" || action == "returnTask")
        reviewTask(audit, call, action);
    else if (action == "deliver" || action == "accept" || action == "returnDocument")
        answerRequest(audit, call, action);
    else if (action == "delay")
        delay(audit, call);
    else if (action == "saveClaim")
        saveClaim(audit, call);
    else
        throw Invalid::payload;
    finish(audit, call);
}

}  // namespace zel::LegalAudit
