#include "registers/engineering.h"

#include "registers/documents.h"
#include "registers/engineering_actions.h"
#include "registers/register_history.h"
#include "registers/register_json.h"
#include "registers/trimmed_text.h"

#include <utility>

namespace zel::Engineering {
namespace detail {

using namespace registers;

bool Call::isEngineer(std::string_view account) const
{
    return engineers.find(std::string(account)) != engineers.end();
}

json::object Call::event(std::string_view action) const
{
    return historyEntry(action, actor, name, stamp);
}

json::array& storedList(json::object& store, std::string_view key)
{
    if (malformedList(store, key))
        throw Invalid::payload;
    json::value& list = store[key];
    if (!list.is_array())
        list = json::array();
    return list.get_array();
}

json::array checkedDocuments(const json::value* value)
{
    std::optional<json::array> documents = files(value, dataUrlDocuments);
    if (!documents)
        throw Invalid::payload;
    return std::move(*documents);
}

void appendEvent(json::object& record, json::object entry)
{
    if (!appendHistory(record, std::move(entry)))
        throw Invalid::payload;
}

}  // namespace detail

using namespace registers;

bool manager(std::string_view account)
{
    return detail::listed(managers, account);
}

Projects scoped(const json::array& assignments, std::string_view account)
{
    Projects projects;
    for (const json::value& element : assignments) {
        if (!element.is_object())
            continue;
        const json::object& assignment = element.get_object();
        std::optional<std::string_view> project = text(assignment, "project");
        const json::value* people = member(assignment, "people");
        if (!project || people == nullptr || !isTextList(*people))
            continue;
        for (const json::value& id : people->get_array())
            if (id.get_string() == account) {
                projects.emplace(*project);
                break;
            }
    }
    return projects;
}

json::object filtered(json::object store, std::string_view actor)
{
    if (manager(actor))
        return store;
    // The store is the caller's own copy: the actor's records move into the view instead of being copied.
    json::object view;
    view.reserve(lists.size());
    for (std::string_view key : lists) {
        json::array own;
        if (objectList(store, key) != nullptr)
            for (json::value& record : store[key].get_array())
                if (text(record.get_object(), "person") == actor)
                    own.push_back(std::move(record));
        view.emplace(key, std::move(own));
    }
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
