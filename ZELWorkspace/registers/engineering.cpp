/*
 * Routes each change of the engineering store to its action and cuts the store down to what an
 * account may see. apply reads the person and project from the payload, looks up the projects the
 * assignments give that person and hands all of it, with the current day, to one action chosen by
 * name. ownRecordDay is the shared gate for records engineers write about their own day, so
 * checklists, reports and issues obey the same rules. updatedAt is stamped only after an action
 * has returned without throwing.
 */
#include "registers/engineering.h"

#include "registers/engineering_actions.h"
#include "registers/project_assignments.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <utility>
#include <vector>

namespace zel::Engineering {
namespace detail {

using namespace registers;
using namespace common;

bool Call::isEngineer(std::string_view account) const
{
    return technicians.contains(std::string(account));
}

json::object Call::event(std::string_view action) const
{
    return historyEntry(action, actor, name, stamp);
}

std::string ownRecordDay(const Call& call)
{
    // Managers are not exempt: whoever files the record must be the person it is about.
    if (call.actor != call.person)
        throw Invalid::permission;
    if (!call.isEngineer(call.actor))
        throw Invalid::permission;
    if (!call.personProjects.contains(call.project))
        throw Invalid::permission;
    std::string date = trimmedText(call.payload, "date");
    if (!validDayUpTo(date, call.today))
        throw Invalid::permission;
    return date;
}

}  // namespace detail

using namespace registers;
using namespace common;

bool manager(std::string_view account)
{
    return detail::listed(managers, account);
}

Projects scoped(const json::array& assignments, std::string_view account)
{
    return assignedProjects(assignments, account);
}

void filtered(json::object& store, std::string_view actor)
{
    if (manager(actor))
        return;
    std::vector<json::value> kept;
    kept.reserve(lists.size());
    for (std::string_view key : lists) {
        kept.push_back(take(store, key));
        keepOwnRecords(kept.back(), actor);
    }
    // The five lists are already held in kept, in the order of lists, so clearing drops every
    // other key, updatedAt included.
    store.clear();
    store.reserve(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i)
        store.emplace(lists[i], std::move(kept[i]));
}

void apply(json::object& store, const registers::Call& call)
{
    std::string person = trimmedText(call.payload, "person");
    // This lookup must come before work is built, where person is moved away.
    Projects personProjects = scoped(call.assignments, person);
    const detail::Call work{call, day(call.context.now), std::move(person), trimmedText(call.payload, "project"),
                            std::move(personProjects)};
    const std::string_view action = call.action;
    if (action == "initTasks")
        detail::initTasks(store, work);
    else if (action == "taskSave")
        detail::taskSave(store, work);
    else if (action == "checklist")
        detail::checklist(store, work);
    else if (action == "report" || action == "issue")
        detail::report(store, work, action);
    else if (action == "reportReview")
        detail::reportReview(store, work);
    else if (action == "resolveIssue")
        detail::resolveIssue(store, work);
    else if (action == "evaluate")
        detail::evaluate(store, work);
    else
        throw Invalid::payload;
    store["updatedAt"] = call.stamp;
}

}  // namespace zel::Engineering
