#pragma once
// The engineering register ("engineering.json", page object zelEngineering): the work log of the engineers on
// the projects the logistics assignments list them on. Each engineer has a run of fourteen tasks per project,
// a daily checklist of six items, daily and weekly field reports and issues, and a weekly evaluation; three
// managers oversee it all.
//
// Actions: "initTasks", "taskSave", "checklist" (tasks and checklists); "report", "issue", "reportReview",
// "resolveIssue", "evaluate" (reports, issues and evaluations). Almost every refusal is `permission`;
// `payload` marks a bad document, an unknown action or record id, an empty review note, and a stored list
// that cannot be read; `evidence` marks missing evidence.

#include "platform/json.h"
#include "registers/register_call.h"

#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zel::Engineering {

// A refused change; the store is left as it was.
enum class Invalid { permission, payload, evidence };

inline constexpr std::array<std::string_view, 3> managers{"ceo", "cofounder", "pemo-general"};
// Reviews reports operationally and evaluates the engineers.
inline constexpr std::string_view operationsManager = "pemo-general";
// Reviews weekly reports financially.
inline constexpr std::string_view financeManager = "cofounder";

// The store's record lists; every record names its engineer in "person".
inline constexpr std::array<std::string_view, 5> lists{"tasks", "checklists", "reports", "evaluations", "issues"};

inline constexpr std::size_t tasksPerRun = 14;
inline constexpr std::array<std::string_view, 4> taskStatuses{"planned", "active", "blocked", "done"};
// Keys a task save takes over from the page's task.
inline constexpr std::array<std::string_view, 4> taskKeys{"date", "note", "status", "documents"};
inline constexpr std::size_t maxTaskNote = 5000;

inline constexpr std::size_t checklistItems = 6;
inline constexpr std::array<std::string_view, 4> checklistStatuses{"pending", "done", "na", "not_done"};
// Item statuses that need a note.
inline constexpr std::array<std::string_view, 2> noteStatuses{"na", "not_done"};
inline constexpr std::size_t maxItemNote = 1000;

inline constexpr std::string_view weeklyFrequency = "Săptămânal — joi";
inline constexpr std::array<std::string_view, 2> frequencies{"Zilnic", weeklyFrequency};
// Optional keys of reports and issues, stored with whatever value the page sent.
inline constexpr std::array<std::string_view, 19> reportFields{
    "ownWorkers", "subWorkers", "teams", "work", "progress", "materials", "losses", "tomorrow", "support",
    "contractReference", "measuredQuantities", "proposedPayment", "unfinished", "remedies", "cleanliness", "title",
    "impact", "nextAction", "priority"};
inline constexpr std::size_t maxReportNote = 10'000;

inline constexpr std::array<std::string_view, 5> criteria{"execution", "quality", "costs", "organization",
                                                          "reporting"};
inline constexpr std::array<std::string_view, 5> grades{"Foarte bine", "Bine", "Satisfăcător",
                                                        "Necesită îmbunătățire", "Neevaluat"};

using Projects = std::set<std::string, std::less<>>;

// True for the three managers.
bool manager(std::string_view account);

// The "project" texts of the assignments whose "people" is a list of texts naming the account.
Projects scoped(const json::array& assignments, std::string_view account);

// Turns the store into what the account may see: the whole store for a manager; for anyone else exactly the
// five lists, each cut down to the records whose "person" is the account (a list that cannot be read shows as
// empty).
void filtered(json::object& store, std::string_view actor);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// The engineers are `call.technicians`; `call.assignments` is the logistics register's "assignments" list (empty
// when it has none). The store road
// measures the next store against the size cap on the bytes it writes, and refuses an oversized one as
// Invalid::payload.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::Engineering
