#pragma once
// Inside the engineering register: the values every action computes first and the actions themselves, split
// by topic over engineering_tasks.cpp and engineering_reports.cpp.

#include "registers/engineering.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace zel::Engineering::detail {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One apply call: its inputs and what every action computes before it looks at the action name.
struct Call {
    const json::object& payload;
    std::string_view actor;
    std::string_view name;
    const std::set<std::string>& engineers;
    const json::array& assignments;
    const registers::RegisterContext& context;
    std::string stamp;
    std::string today;          // the current day in Bucharest
    std::string person;         // the payload's "person", trimmed
    std::string project;        // the payload's "project", trimmed
    Projects personProjects;    // the projects the assignments list the person on

    bool isEngineer(std::string_view account) const;
    // The day's text is not after the current day.
    bool notInFuture(std::string_view day) const { return day <= today; }
    // The history entry of an action: who, when and the action word; no previous values.
    json::object event(std::string_view action) const;
};

// The stored list under key, ready to be changed in place; a missing one starts empty. A list that is
// present but cannot be read is refused (payload) rather than replaced by one that holds only the change.
json::array& storedList(json::object& store, std::string_view key);

// The document test of a payload value: the documents as sent, or Invalid::payload.
json::array checkedDocuments(const json::value* value);

// Appends the entry to the record's history; a history that cannot be read is refused (payload) rather than
// restarted, which would lose its entries.
void appendEvent(json::object& record, json::object entry);

void initTasks(json::object& store, const Call& call);
void taskSave(json::object& store, const Call& call);
void checklist(json::object& store, const Call& call);

// "report" writes into "reports", "issue" into "issues".
void report(json::object& store, const Call& call, std::string_view word);
void reportReview(json::object& store, const Call& call);
void resolveIssue(json::object& store, const Call& call);
void evaluate(json::object& store, const Call& call);

}  // namespace zel::Engineering::detail
