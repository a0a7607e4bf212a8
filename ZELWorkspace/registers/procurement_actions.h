#pragma once
// What the procurement actions share: the accounts, one call's inputs and the history form.
// Private to the procurement register's sources.

#include "platform/json.h"
#include "registers/constant_lists.h"
#include "registers/procurement.h"
#include "registers/register_call.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace zel::Procurement::detail {

using Accounts = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 4> authorizedAccounts{"ceo", "cofounder", "pemo-general", "galmin"};
inline constexpr std::array<std::string_view, 3> recordEditors{"ceo", "cofounder", "galmin"};
inline constexpr std::array<std::string_view, 3> buyers{"galmin", "ceo", "cofounder"};
inline constexpr std::array<std::string_view, 1> operationsHead{"pemo-general"};
inline constexpr std::array<std::string_view, 1> financialApprover{"cofounder"};
inline constexpr std::array<std::string_view, 1> legalReviewer{"corvela"};
inline constexpr std::array<std::string_view, 2> deliveryConfirmers{"galmin", "pemo-general"};

using registers::listed;

using registers::Call;

// A history entry of the record before a change: "previous" is the record without its "history", with
// "documents" always present and cut to {"name", "id"} so that files are not copied into every entry.
json::object historyEntry(std::string_view action, const json::object& before, const Call& call);

// Whether the trimmed text under key is not empty.
bool filled(const json::object& object, std::string_view key);

void save(json::object& store, const Call& call);

void initTasks(json::object& store, const Call& call);
void taskSave(json::object& store, const Call& call);
void report(json::object& store, const Call& call);
void sample(json::object& store, const Call& call);
void auditCheck(json::object& store, const Call& call);

// The workflow step named action, or nothing.
struct Step;
const Step* workflowStep(std::string_view action);
void runStep(const Step& step, json::object& store, const Call& call);

}  // namespace zel::Procurement::detail
