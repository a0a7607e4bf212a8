/*
 * Goes through the assignments once and collects the projects whose people include the account; a
 * project assigned twice appears once, and an account named nowhere gets an empty set.
 */
#include "registers/project_assignments.h"

#include "common/json_reads.h"

namespace zel::registers {

std::set<std::string, std::less<>> assignedProjects(const json::array& assignments, std::string_view account)
{
    std::set<std::string, std::less<>> projects;
    for (const json::value& element : assignments) {
        const json::object* assignment = element.if_object();
        if (assignment == nullptr)
            continue;
        std::optional<std::string_view> project = common::text(*assignment, "project");
        if (project && common::textListHolds(common::member(*assignment, "people"), account))
            projects.emplace(*project);
    }
    return projects;
}

}  // namespace zel::registers
