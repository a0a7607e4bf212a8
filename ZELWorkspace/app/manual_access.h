#pragma once
// What each account may see of the company manual ("manual.json" in the data folder). The one place where
// that decision is taken: the launch (a visitor who is not signed in), the sign-in and the manual save all
// answer the page through `filtered`.

#include "platform/json.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel::app {

// The accounts that see the whole manual, save every section of it and create local accounts.
inline constexpr std::array<std::string_view, 2> accountAdministrators{"ceo", "cofounder"};

bool isAccountAdministrator(std::string_view accountId);

}  // namespace zel::app

namespace zel::app::ManualAccess {

// The account that supervises the daily checklists: it sees every checklist and these people's reports.
inline constexpr std::string_view checklistSupervisor = "falerina";
inline constexpr std::array<std::string_view, 4> teamReportPersons{"falerina", "ursem", "wilena", "ovelia"};

// The viewer that stands for a visitor who is not signed in.
inline constexpr std::string_view unauthenticated = "__unauthenticated";

// "manual.json" in the data folder.
std::filesystem::path url(const std::filesystem::path& directory);

// The manual as every reader takes it: a missing or unreadable file, or one that is not a JSON object, is
// the empty object.
json::object load(const std::filesystem::path& directory);

// The manual as `actor` may see it; no actor is the visitor who is not signed in. Administrators see it
// unchanged. Everyone else gets no partners, documents or requests, only the reports whose "person" is
// them, only the checklists whose "owner" is them (the supervisor: her team's reports and every
// checklist), and the employee records without "commission" and "evaluation". Any input yields an object.
json::object filtered(const json::object& manual, const std::optional<std::string>& actor);

}  // namespace zel::app::ManualAccess
