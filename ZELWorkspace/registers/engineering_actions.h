#pragma once
// Inside the engineering register: the values every action computes first and the actions themselves, split
// by topic over engineering_tasks.cpp and engineering_reports.cpp.

#include "registers/constant_lists.h"
#include "registers/engineering.h"

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace zel::Engineering::detail {

using registers::listed;

// One apply call: the register's call and what every action computes before it looks at the action name.
struct Call : registers::Call {
    std::string today;          // the current day in Bucharest
    std::string person;         // the payload's "person", trimmed
    std::string project;        // the payload's "project", trimmed
    Projects personProjects;    // the projects the assignments list the person on

    // The engineers are the call's technicians.
    bool isEngineer(std::string_view account) const;
    // The history entry of an action: who, when and the action word; no previous values.
    json::object event(std::string_view action) const;
};

// The start of every record an engineer keeps of his own day's work (a checklist, a report, an issue): the
// actor writes as the person, is an engineer and works on the project, and the payload's trimmed "date" is a
// day up to today. Returns that day; Invalid::permission when one fails.
std::string ownRecordDay(const Call& call);

void initTasks(json::object& store, const Call& call);
void taskSave(json::object& store, const Call& call);
void checklist(json::object& store, const Call& call);

// "report" writes into "reports", "issue" into "issues".
void report(json::object& store, const Call& call, std::string_view word);
void reportReview(json::object& store, const Call& call);
void resolveIssue(json::object& store, const Call& call);
void evaluate(json::object& store, const Call& call);

}  // namespace zel::Engineering::detail
