// The engineers' runs of fourteen tasks and their daily checklists.

#include "registers/engineering_actions.h"

#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace zel::Engineering::detail {

using namespace registers;
using namespace common;

// Creates the person's run on one project, for a manager or for the engineer himself. Positions
// already stored are left alone, so a repeated call adds only the missing tasks and a call on a
// full run adds nothing.
void initTasks(json::object& store, const Call& call)
{
    if (!call.isEngineer(call.person))
        throw Invalid::permission;
    if (!manager(call.actor) && call.actor != call.person)
        throw Invalid::permission;
    if (!call.personProjects.contains(call.project))
        throw Invalid::permission;
    // All fourteen titles are needed even when only gaps are filled, because a title is picked by
    // its position in the run.
    const json::value* titles = member(call.payload, "titles");
    if (titles == nullptr || !isTextList(*titles) || titles->get_array().size() != tasksPerRun)
        throw Invalid::permission;

    json::array& tasks = writableList(store, "tasks", Invalid::payload);
    // Positions of the run the person already has on the project; running it again fills only the gaps.
    std::bitset<tasksPerRun + 1> present;
    for (const json::value& element : tasks) {
        const json::object& task = element.get_object();
        // The range test below comes before the cast and the set: bitset::set throws on a position
        // past its end, and a stored number such as 0 or 15 is ignored. Bit 0 stays unused, so a
        // task number is its own bit position.
        std::optional<std::int64_t> number = integer(member(task, "number"));
        if (text(task, "person") == call.person && text(task, "project") == call.project && number &&
            *number >= 1 && *number <= static_cast<std::int64_t>(tasksPerRun))
            present.set(static_cast<std::size_t>(*number));
    }
    // With tasks 1 to 12 present, only i = 12 and i = 13 get past the test, creating tasks 13 and
    // 14 from the last two titles.
    for (std::size_t i = 0; i < tasksPerRun; ++i) {
        std::size_t number = i + 1;
        if (present.test(number))
            continue;
        json::object task;
        task.reserve(11);
        task.emplace("id", call.context.newId());
        task.emplace("number", static_cast<std::int64_t>(number));
        task.emplace("title", titles->get_array()[i]);
        task.emplace("person", call.person);
        task.emplace("project", call.project);
        task.emplace("date", call.today);
        task.emplace("status", "planned");
        task.emplace("note", "");
        task.emplace("documents", json::array());
        task.emplace("updatedAt", call.stamp);
        task.emplace("history", json::array{call.event("created")});
        tasks.push_back(std::move(task));
    }
}

// Updates one stored task from the page's copy of it. The checks come first and writing starts
// with the history entry, so a refusal before that leaves the task as it was.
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
    json::object& target = tasks[*found].get_object();

    std::optional<std::string_view> owner = text(target, "person");
    if (!owner)
        throw Invalid::permission;
    // An engineer must own the task and still be assigned to its project. Both come from the
    // stored record, and the projects are looked up for the actor, since personProjects belongs to
    // the person named in the payload.
    if (!manager(call.actor) &&
        (call.actor != *owner || !scoped(call.assignments, call.actor).contains(textOrEmpty(target, "project"))))
        throw Invalid::permission;
    if (isStaleEdit(task, target))
        throw Invalid::permission;
    std::optional<std::string_view> status = text(task, "status");
    if (!status || !listed(taskStatuses, *status))
        throw Invalid::permission;
    std::optional<std::string_view> date = text(task, "date");
    // A planned task may carry any date text, even an empty one; the other statuses need a valid
    // day.
    if (!date || (*status != "planned" && !validDay(*date)))
        throw Invalid::permission;
    std::optional<std::string_view> note = text(task, "note");
    if (!note || !withinLength(*note, maxTaskNote))
        throw Invalid::permission;
    const json::value* sentDocuments = member(task, "documents");
    json::array documents = checkedFiles(sentDocuments, Invalid::payload);
    if (*status == "done" && (note->empty() || documents.empty()))
        throw Invalid::evidence;

    appendHistory(target, call.event("updated"), Invalid::payload);
    target["date"] = *date;
    target["note"] = *note;
    target["status"] = *status;
    // The checked list, which is the value sent for every list of documents; a value that is no list is
    // stored as an empty one rather than left in the record.
    if (sentDocuments != nullptr)
        target["documents"] = std::move(documents);
    else
        target.erase("documents");
    target["updatedAt"] = call.stamp;
}

namespace {

// Whether the sent items are six objects, each with a known status and a fitting note.
bool validItems(const json::value* items)
{
    if (items == nullptr || !isObjectList(*items) || items->get_array().size() != checklistItems)
        return false;
    for (const json::value& element : items->get_array()) {
        const json::object& item = element.get_object();
        std::optional<std::string_view> status = text(item, "status");
        if (!status || !listed(checklistStatuses, *status))
            return false;
        std::string_view note = textOrEmpty(item, "note");
        // A missing note counts as empty: that passes for pending and done but is refused for na
        // and not_done.
        if (!withinLength(note, maxItemNote) || (listed(noteStatuses, *status) && note.empty()))
            return false;
    }
    return true;
}

}  // namespace

// Keeps one record per person, project and day. A second save for the same day replaces the
// record, raises its revision and moves the earlier items into the history.
void checklist(json::object& store, const Call& call)
{
    std::string date = ownRecordDay(call);
    const json::value* items = member(call.payload, "items");
    if (!validItems(items))
        throw Invalid::permission;
    json::array documents = checkedFiles(member(call.payload, "documents"), Invalid::payload);
    // Only the last of the six items is tied to evidence: when it is done, at least one document
    // must come along.
    if (textOrEmpty(items->get_array().back().get_object(), "status") == "done" && documents.empty())
        throw Invalid::evidence;

    json::array& checklists = writableList(store, "checklists", Invalid::payload);
    // The key is also the record's id, so eng1:site2:2024-05-06 finds the earlier save for that
    // day.
    std::string key = call.person + ":" + call.project + ":" + date;
    std::optional<std::size_t> found = indexOfRecord(checklists, key);
    json::object existing;
    // Moving takes the contents out of the list's element, which is overwritten only at the end; a
    // throw in between leaves the store part-changed.
    if (found)
        existing = std::move(checklists[*found].get_object());

    std::int64_t revision = integer(member(existing, "revision")).value_or(0);
    // Adding 1 to the largest value would overflow a signed integer. A first save starts from 0
    // and is stored as revision 1.
    if (revision == std::numeric_limits<std::int64_t>::max())
        throw Invalid::payload;
    json::object entry = call.event("checklist_updated");
    json::value* previousItems = existing.if_contains("items");
    entry.emplace("previousItems", previousItems != nullptr ? std::move(*previousItems) : json::array());

    json::object record;
    record.reserve(11);
    takeHistory(record, &existing);
    appendHistory(record, std::move(entry), Invalid::payload);
    record.emplace("id", key);
    record.emplace("person", call.person);
    record.emplace("project", call.project);
    record.emplace("date", date);
    record.emplace("items", *items);
    record.emplace("documents", std::move(documents));
    record.emplace("revision", revision + 1);
    record.emplace("updatedAt", call.stamp);
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    if (found)
        checklists[*found] = std::move(record);
    else
        checklists.push_back(std::move(record));
}

}  // namespace zel::Engineering::detail
