#pragma once
// The logistics assignments: which accounts work on which project.

#include "platform/json.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zel::registers {

// The "project" texts of the assignments whose "people" is a list of texts naming the account. Elements that
// are not objects, and assignments without a text "project", name no project.
std::set<std::string, std::less<>> assignedProjects(const json::array& assignments, std::string_view account);

}  // namespace zel::registers
