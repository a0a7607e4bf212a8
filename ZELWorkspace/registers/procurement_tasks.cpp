// Procurement tasks, reports and the monthly audit sample.

#include "registers/documents.h"
#include "registers/procurement_actions.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zel::Procurement::detail {
namespace {

using namespace registers;
using namespace common;

// initTasks refuses any other number of titles. Title i of the list becomes task number i + 1 in
// each project, so this constant also sets how many tasks a project gets.
constexpr std::size_t taskTitles = 12;
constexpr std::size_t maxTaskProjects = 100;
// Each task made by initTasks starts with this account. taskSave leaves the person alone, because
// taskEditedKeys doesn't name that key.
constexpr std::string_view taskPerson = "galmin";
constexpr std::string_view newTaskPriority = "Normală";
constexpr std::array<std::string_view, 4> taskStatuses{"planned", "active", "blocked", "done"};
constexpr std::size_t maxTaskNote = 5000;
// The keys of a task that "taskSave" writes as sent, or removes when the page leaves them out.
constexpr std::array<std::string_view, 5> taskEditedKeys{"date", "priority", "status", "note", "documents"};

constexpr std::array<std::string_view, 3> reportFrequencies{"Zilnic", "Săptămânal", "Lunar"};
// A report with this project name counts the orders of all projects instead of comparing it with
// each order's own project.
constexpr std::string_view allProjects = "Toate proiectele";

constexpr std::string_view auditor = "pemo-general";
// Both bounds are inclusive and limit the number asked for. The sample itself can be smaller when
// the month has fewer candidates.
constexpr std::int64_t minSample = 5;
constexpr std::int64_t maxSample = 10;
constexpr std::array<std::string_view, 2> auditableStates{"approved", "delivered"};

// ^\d{4}-(0[1-9]|1[0-2])$ with ASCII digits over the whole text.
bool isMonth(std::string_view text)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so the fixed indexes used below stay inside the text.
    if (text.size() != 7 || text[4] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (!digit(text[i]))
            return false;
    // For "2024-07" this gives 0 * 10 + 7 = 7, which passes; "2024-13" gives 13 and "2024-00"
    // gives 0, and both are refused.
    int month = (text[5] - '0') * 10 + (text[6] - '0');
    return month >= 1 && month <= 12;
}

// Compares the month as a text prefix: "2024-07-15" starts with "2024-07". A record without a text
// date matches no month, but an empty month would match every record, so callers must pass a full
// one.
bool dated(const json::object& record, std::string_view month)
{
    return textOrEmpty(record, "date").starts_with(month);
}

// A uniformly random index below bound from the system's secure random source.
std::size_t secureIndexBelow(std::size_t bound)
{
    // The bound must be at least 1, because the remainders below divide by it; shuffle passes 2 or
    // more. In unsigned 64-bit arithmetic 0 - limit wraps to 2^64 - limit, whose remainder equals
    // 2^64 mod limit. For a bound of 10 that is 6, so the draws 0 to 5 are rejected and the rest
    // divide evenly among the ten indexes.
    const std::uint64_t limit = bound;
    // Values below 2^64 mod bound would make the small indexes likelier: draw again.
    const std::uint64_t skew = (0 - limit) % limit;
    for (;;) {
        std::uint64_t drawn = 0;
        // Any result but 1 means that the bytes can't be used. The error leaves as a runtime_error
        // and not as an Invalid, so it isn't mistaken for a refused request.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&drawn), sizeof drawn) != 1)
            throw std::runtime_error("random generator failed");
        if (drawn >= skew)
            return static_cast<std::size_t>(drawn % limit);
    }
}

// Fisher–Yates.
template <class T>
void shuffle(std::vector<T>& items)
{
    // Place i - 1 takes an item drawn from the first i places, its own included, which makes every
    // order equally likely. Three items have 3 and then 2 possible draws, so 6 paths for 6 orders.
    // A list of one item or none needs no draw.
    for (std::size_t i = items.size(); i > 1; --i)
        std::swap(items[i - 1], items[secureIndexBelow(i)]);
}

}  // namespace

// Adds the tasks that are still missing instead of rebuilding the list, so a repeated call changes
// nothing and edited tasks survive. Two projects on an empty register give 24 tasks; a later call
// that names a third project as well adds 12.
void initTasks(json::object& store, const Call& call)
{
    const json::value* projects = member(call.payload, "projects");
    const json::value* titles = member(call.payload, "titles");
    // The types and counts must be settled here, because the loops below read each name as a text
    // and index the titles by number without further tests.
    if (!listed(authorizedAccounts, call.actor) || projects == nullptr || !isTextList(*projects) ||
        titles == nullptr || !isTextList(*titles) || titles->get_array().size() != taskTitles ||
        projects->get_array().size() > maxTaskProjects)
        throw Invalid::permission;
    json::array& tasks = writableList(store, "tasks", Invalid::payload);

    // The (project, number) pairs that already have a task. A stored task without a text project
    // or an integer number adds no pair and so doesn't stand in the way of a new one.
    std::set<std::pair<std::string, std::int64_t>> present;
    for (const json::value& task : tasks)
        if (std::optional<std::string_view> project = text(task.get_object(), "project"))
            if (std::optional<std::int64_t> number = integer(member(task.get_object(), "number")))
                present.emplace(*project, *number);

    for (const json::value& project : projects->get_array()) {
        const std::int64_t count = static_cast<std::int64_t>(taskTitles);
        for (std::int64_t number = 1; number <= count; ++number) {
            std::string_view name = project.get_string();
            // The insertion tests the pair and claims it in one step, so a project named twice in
            // the payload still gets a single run of tasks.
            if (!present.emplace(std::string(name), number).second)
                continue;
            json::object task;
            task.reserve(12);
            task.emplace("id", call.context.newId());
            task.emplace("number", number);
            task.emplace("project", name);
            // Numbers start at 1 and the title list at 0: task 1 takes the first title and task 12
            // the last.
            task.emplace("title", titles->get_array()[static_cast<std::size_t>(number - 1)]);
            task.emplace("person", taskPerson);
            task.emplace("date", "");
            task.emplace("priority", newTaskPriority);
            task.emplace("status", "planned");
            task.emplace("note", "");
            task.emplace("documents", json::array());
            task.emplace("updatedAt", call.stamp);
            // A new task has no earlier content, so the entry gets an empty object where taskSave
            // passes the stored task.
            task.emplace("history", json::array{historyEntry("task_created", json::object(), call)});
            tasks.emplace_back(std::move(task));
        }
    }
}

// Tests the sent task as a whole before the first write to the stored one. The id, number,
// project, title and person can't change here, since the loop at the end copies just the keys in
// taskEditedKeys.
void taskSave(json::object& store, const Call& call)
{
    std::optional<std::string_view> id = text(call.payload, "id");
    const json::value* sentTask = member(call.payload, "task");
    if (!listed(authorizedAccounts, call.actor) || !id || sentTask == nullptr || !sentTask->is_object())
        throw Invalid::permission;
    json::array& tasks = writableList(store, "tasks", Invalid::payload);
    std::optional<std::size_t> found = indexOfRecord(tasks, *id);
    if (!found)
        throw Invalid::permission;
    json::object& task = tasks[*found].get_object();
    const json::object& sent = sentTask->get_object();

    // Compares with the task as stored, so it must run before the writes below, which also replace
    // updatedAt.
    if (isStaleEdit(sent, task))
        throw Invalid::payload;
    std::optional<std::string_view> status = text(sent, "status");
    std::optional<std::string_view> date = text(sent, "date");
    std::optional<std::string_view> note = text(sent, "note");
    // Status, date and note must all be sent as texts. A planned task may have an empty date,
    // which is what initTasks stores, while any other status needs a valid day.
    if (!status || !listed(taskStatuses, *status) || !date || (*status != "planned" && !validDay(*date)) || !note ||
        !withinLength(*note, maxTaskNote))
        throw Invalid::payload;
    json::array documents = checkedFiles(member(sent, "documents"), Invalid::payload);
    // A finished task needs both proofs: a note without documents is refused, and so are documents
    // without a note.
    if (*status == "done" && (note->empty() || documents.empty()))
        throw Invalid::evidence;

    // The entry is made from the task before the save, so it has to be written before the loop
    // overwrites the values.
    appendHistory(task, historyEntry("task_updated", task, call), Invalid::payload);
    // The documents list is moved from inside this loop, which works because "documents" occurs
    // just once among the keys.
    for (std::string_view key : taskEditedKeys) {
        if (const json::value* value = member(sent, key))
            // Documents as the test read them: a value that is no list of documents is stored as none.
            task[key] = key == "documents" ? json::value(std::move(documents)) : *value;
        else
            task.erase(key);
    }
    task["updatedAt"] = call.stamp;
}

// Files the note together with order totals worked out now. The snapshot is stored with the
// report, so later changes to the orders don't alter the figures.
void report(json::object& store, const Call& call)
{
    std::string note = trimmedText(call.payload, "note");
    std::string project = trimmedText(call.payload, "project");
    std::string frequency = trimmedText(call.payload, "frequency");
    if (!listed(authorizedAccounts, call.actor) || note.empty() || project.empty() ||
        !listed(reportFrequencies, frequency))
        throw Invalid::payload;
    json::array& reports = writableList(store, "reports", Invalid::payload);
    const json::array& records = store.at("records").get_array();

    // The month comes from the time of the call and not from the payload, so a report covers the
    // month in which it is filed.
    const std::string month = day(call.context.now).substr(0, 7);
    double ron = 0;
    double eur = 0;
    std::int64_t count = 0;
    for (const json::value& element : records) {
        const json::object& record = element.get_object();
        // A missing type is unequal to "order", so such a record is skipped. An order without a
        // text state is unequal to "cancelled" and is counted.
        if (text(record, "type") != "order" || text(record, "state") == "cancelled" || !dated(record, month) ||
            (project != allProjects && text(record, "project") != project))
            continue;
        // An order without a numeric amount adds 0 but still counts, and an amount in a third
        // currency enters neither sum. Orders of 100 RON, 50 EUR and 70 USD give 100, 50 and a
        // count of 3.
        double amount = number(member(record, "amount")).value_or(0);
        std::optional<std::string_view> currency = text(record, "currency");
        if (currency == "RON")
            ron += amount;
        else if (currency == "EUR")
            eur += amount;
        ++count;
    }
    json::object snapshot;
    snapshot.emplace("month", month);
    snapshot.emplace("ordersRON", ron);
    snapshot.emplace("ordersEUR", eur);
    snapshot.emplace("orderCount", count);

    json::object filed;
    filed.reserve(8);
    filed.emplace("id", call.context.newId());
    filed.emplace("project", project);
    filed.emplace("frequency", frequency);
    filed.emplace("note", note);
    filed.emplace("timestamp", call.stamp);
    filed.emplace("actorId", call.actor);
    filed.emplace("actorName", call.name);
    filed.emplace("snapshot", std::move(snapshot));
    reports.emplace_back(std::move(filed));
}

// Collects the ids of the month's eligible orders, shuffles them and keeps the first ones as the
// audit. A second request for the same month is refused, so the first draw stands.
void sample(json::object& store, const Call& call)
{
    std::optional<std::int64_t> count = integer(member(call.payload, "count"));
    std::string month = trimmedText(call.payload, "month");
    // The month has to be checked before dated uses it as a prefix, where an empty text would let
    // in the orders of every month.
    if (call.actor != auditor || !count || *count < minSample || *count > maxSample || !isMonth(month))
        throw Invalid::permission;
    json::array& audits = store.at("audits").get_array();
    for (const json::value& audit : audits)
        if (text(audit.get_object(), "month") == month)
            throw Invalid::permission;

    // An order without an id (only in a file edited by hand) could never be checked: it is no candidate. Ids
    // are drawn once each, so two stored orders that share an id never fill two places of the sample.
    std::vector<std::string_view> candidates;
    // The ids are views into the stored records. They stay valid because nothing here changes the
    // records, and the audit gets its own copies.
    std::set<std::string_view> seen;
    for (const json::value& element : store.at("records").get_array()) {
        const json::object& record = element.get_object();
        std::optional<std::string_view> id = text(record, "id");
        std::optional<std::string_view> state = text(record, "state");
        // The id is claimed last, after all other tests have passed. An order that fails one of
        // them doesn't use up its id for a later, eligible order.
        if (id && text(record, "type") == "order" && isTrue(member(record, "important")) && dated(record, month) &&
            state && listed(auditableStates, *state) && seen.insert(*id).second)
            candidates.push_back(*id);
    }
    // No audit is stored in this case, so the month stays open for a later request.
    if (candidates.empty())
        throw Invalid::payload;
    shuffle(candidates);
    // The whole list was shuffled, so its first entries are a random choice without repeats. With
    // 7 candidates and a count of 5, five are kept; with 3 candidates all three are, while
    // requestedCount still says 5.
    const std::size_t kept = std::min(candidates.size(), static_cast<std::size_t>(*count));

    json::object audit;
    audit.reserve(9);
    audit.emplace("id", call.context.newId());
    audit.emplace("month", month);
    audit.emplace("requestedCount", *count);
    audit.emplace("candidateCount", static_cast<std::int64_t>(candidates.size()));
    audit.emplace("orders", json::array(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept)));
    audit.emplace("checks", json::array());
    audit.emplace("createdAt", call.stamp);
    audit.emplace("actorId", call.actor);
    audit.emplace("actorName", call.name);
    audits.emplace_back(std::move(audit));
}

// Appends one check to a stored audit. It doesn't look for an earlier check of the same order, so
// an order can gather several.
void auditCheck(json::object& store, const Call& call)
{
    if (call.actor != auditor)
        throw Invalid::permission;
    json::array& audits = store.at("audits").get_array();
    std::optional<std::size_t> found = indexOfPayloadRecord(audits, call.payload);
    if (!found)
        throw Invalid::permission;
    json::object& audit = audits[*found].get_object();
    const json::value* orders = member(audit, "orders");
    std::string orderId = trimmedText(call.payload, "orderId");
    // Only an order drawn into this audit can be checked; the test below refuses other ids.
    const bool sampled = textListHolds(orders, orderId);
    std::string note = trimmedText(call.payload, "note");
    const json::value* price = member(call.payload, "confirmedPrice");
    std::optional<double> confirmedPrice = number(price);
    std::string supplierContact = trimmedText(call.payload, "supplierContact");
    // The form !(x >= 0) also refuses NaN, for which every comparison is false, and isfinite
    // refuses infinity. A price of 0 is accepted.
    if (!sampled || note.empty() || !confirmedPrice || !(*confirmedPrice >= 0) || !std::isfinite(*confirmedPrice) ||
        supplierContact.empty())
        throw Invalid::permission;
    json::array documents = checkedFiles(member(call.payload, "documents"), Invalid::payload);
    if (documents.empty())
        throw Invalid::evidence;

    json::object check;
    check.reserve(8);
    check.emplace("orderId", orderId);
    // Stores the sent value and not the converted double, so a price sent as an integer stays one.
    // The pointer can't be null here, because a number was read through it.
    check.emplace("confirmedPrice", *price);
    check.emplace("supplierContact", supplierContact);
    check.emplace("note", note);
    check.emplace("documents", std::move(documents));
    check.emplace("timestamp", call.stamp);
    check.emplace("actorId", call.actor);
    check.emplace("actorName", call.name);
    writableList(audit, "checks", Invalid::payload).emplace_back(std::move(check));
}

}  // namespace zel::Procurement::detail
