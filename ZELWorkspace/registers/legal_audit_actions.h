#pragma once
// What the legal audit's actions share: the fixed accounts and states, the lists one change works on, the
// call's inputs and the register's history entries. Private to legal_audit*.cpp.

#include "platform/json.h"
#include "registers/constant_lists.h"
#include "registers/legal_audit.h"
#include "registers/register_call.h"

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace zel::LegalAudit::detail {

constexpr std::array<std::string_view, 3> privilegedAccounts{"ceo", "cofounder", "corvela"};
// Owns every task, finishes tasks, accepts and returns delivered documents.
constexpr std::string_view coordinator = "corvela";
// Validates finished tasks or returns them for clarification.
constexpr std::string_view validator = "cofounder";

constexpr std::array<std::string_view, 10> taskStatuses{
    "not_started", "checking", "waiting", "clarify", "problem", "specialist", "remediation", "finished",
    "validated", "na"};

constexpr std::string_view toBeChecked = "NECESITĂ VERIFICARE";
constexpr std::string_view present = "EXISTĂ";
constexpr std::string_view missing = "LIPSEȘTE";
constexpr std::string_view notApplicable = "NU SE APLICĂ";
constexpr std::array<std::string_view, 6> checkStates{toBeChecked, present, missing, "EXPIRAT", "ÎN CURS",
                                                      notApplicable};

using registers::listed;

// The three lists every change writes back, taken out of the store for the call. A list that is present but not
// a list of objects reads as empty here, and the finish then refuses the change, so the stored records are never
// replaced.
struct Audit {
    explicit Audit(json::object& stored);
    json::object& store;
    bool unreadable = false;
    json::array projects;
    json::array tasks;
    json::array requests;
};

using registers::Call;

// The trimmed text of a payload key.
std::string payloadText(const Call& call, std::string_view key);
// A history entry of this call keeping the record's values before the action; a new record passes {}.
json::object changeEntry(const Call& call, std::string_view action, const json::object& before);
// {"actorId", "actorName", "timestamp"} of this call.
json::object confirmationOf(const Call& call);

void addProjects(Audit& audit, const Call& call);
void saveTask(Audit& audit, const Call& call);
void addSubtask(Audit& audit, const Call& call);
void reviewTask(Audit& audit, const Call& call, std::string_view action);
void answerRequest(Audit& audit, const Call& call, std::string_view action);
void delay(Audit& audit, const Call& call);
void saveClaim(Audit& audit, const Call& call);

}  // namespace zel::LegalAudit::detail
