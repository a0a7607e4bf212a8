#include "registers/engineering.h"

#include "registers/engineering_actions.h"
#include "registers/project_assignments.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <utility>

namespace zel::Engineering {
namespace detail {

using namespace registers;
using namespace common;

bool Call::isEngineer(std::string_view account) const
{
    return engineers.find(std::string(account)) != engineers.end();
}

json::object Call::event(std::string_view action) const
{
    return historyEntry(action, actor, name, stamp);
}

std::string ownRecordDay(const Call& call)
{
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

json::object filtered(json::object store, std::string_view actor)
{
    if (manager(actor))
        return store;
    // The store is the caller's own copy: the actor's records move into the view instead of being copied.
    json::object view(store.storage());
    view.reserve(lists.size());
    for (std::string_view key : lists)
        view.emplace(key, ownRecords(store, key, actor));
    return view;
}

json::object apply(std::string_view action, const json::object& payload, json::object previous,
                   std::string_view actor, std::string_view name, const std::set<std::string>& engineers,
                   const json::array& assignments, const RegisterContext& context)
{
    std::string person = trimmedText(payload, "person");
    Projects personProjects = scoped(assignments, person);
    const detail::Call call{payload,
                            actor,
                            name,
                            engineers,
                            assignments,
                            context,
                            stamp(context.now),
                            day(context.now),
                            std::move(person),
                            trimmedText(payload, "project"),
                            std::move(personProjects)};
    json::object& store = previous;  // changed in place: the store road hands its copy over
    if (action == "initTasks")
        detail::initTasks(store, call);
    else if (action == "taskSave")
        detail::taskSave(store, call);
    else if (action == "checklist")
        detail::checklist(store, call);
    else if (action == "report" || action == "issue")
        detail::report(store, call, action);
    else if (action == "reportReview")
        detail::reportReview(store, call);
    else if (action == "resolveIssue")
        detail::resolveIssue(store, call);
    else if (action == "evaluate")
        detail::evaluate(store, call);
    else
        throw Invalid::payload;
    store["updatedAt"] = call.stamp;
    return previous;
}

}  // namespace zel::Engineering
