// Recurring tasks: validating one creates its next occurrence, once, due one recurrence step later.

#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/workflows_actions.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace zel::Workflows::detail {
namespace {

namespace ch = std::chrono;
using namespace registers;
using namespace common;

// What a recurrence adds to the deadline: whole days or whole months.
struct Step {
    std::string_view recurrence;
    int days;
    int months;
};
constexpr std::array<Step, 5> steps{{
    {"daily", 1, 0},
    {"weekly", 7, 0},
    {"monthly", 0, 1},
    {"quarterly", 0, 3},
    {"yearly", 0, 12},
}};

int digits(std::string_view text)
{
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// Keys the next occurrence does not inherit, and keys it gets anew; every other key is copied as it is.
constexpr std::array<std::string_view, 3> dropped{"validation", "completionNote", "deadlineChanges"};
constexpr std::array<std::string_view, 11> renewed{
    "id", "recurringParent", "date", "originalDeadline", "done", "status", "attachments", "comments", "history",
    "createdAt", "updatedAt"};

}  // namespace

std::optional<std::string> nextDeadline(std::string_view date, std::string_view recurrence)
{
    const Step* step = nullptr;
    for (const Step& candidate : steps)
        if (candidate.recurrence == recurrence)
            step = &candidate;
    if (step == nullptr || !validDay(date))
        return std::nullopt;

    // Calendar arithmetic on the day itself, as in the Bucharest zone where the deadlines are kept: the result
    // does not depend on the time zone of the machine, and a daylight-saving change never shifts it.
    ch::year_month_day due{ch::year(digits(date.substr(0, 4))), ch::month(digits(date.substr(5, 2))),
                           ch::day(digits(date.substr(8, 2)))};
    if (step->days != 0) {
        due = ch::year_month_day(ch::sys_days(due) + ch::days(step->days));
    } else {
        due += ch::months(step->months);
        if (!due.ok())  // 31 January plus a month is the last day of February
            due = ch::year_month_day(due.year() / due.month() / ch::last);
    }
    if (due.year() > ch::year(9999))
        return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(due.year()),
                  static_cast<unsigned>(due.month()), static_cast<unsigned>(due.day()));
    return std::string(text);
}

std::optional<json::object> nextOccurrence(const json::array& tasks, const json::object& task, const Call& call)
{
    std::optional<std::string> due =
        nextDeadline(textOrEmpty(task, "date"), text(task, "recurrence").value_or("none"));
    if (!due)
        return std::nullopt;
    // Each task has at most one next occurrence, however often it is validated.
    std::string parent = payloadText(call, "id");
    for (const json::value& other : tasks)
        if (const json::object* record = other.if_object();
            record != nullptr && text(*record, "recurringParent") == parent)
            return std::nullopt;

    json::object next;
    next.reserve(task.size() + 1);
    for (const auto& field : task) {
        if (listed(dropped, field.key()))
            continue;
        // Renewed keys keep their place; their large old values (attachments, history) are never copied.
        next.emplace(field.key(), listed(renewed, field.key()) ? json::value() : field.value());
    }
    json::array history;
    history.push_back(noteEntry("recurring_created", call));
    next["id"] = call.context.newId();
    next["recurringParent"] = parent;
    next["date"] = *due;
    next["originalDeadline"] = *due;
    next["done"] = false;
    next["status"] = createdStatus;
    next["attachments"] = json::array();
    next["comments"] = json::array();
    next["history"] = std::move(history);
    next["createdAt"] = call.stamp;
    next["updatedAt"] = call.stamp;
    return next;
}

}  // namespace zel::Workflows::detail
