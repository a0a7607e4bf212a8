/*
 * Builds the part of the stored manual that one viewer may see. `filtered` first settles who the
 * viewer is: an administrator gets the object unchanged, and for anyone else a new object is put
 * together, with sections copied, emptied or passed through a helper that selects entries by exact
 * account id. The input is never modified, so a caller can hold the full manual and the view side
 * by side. The manual save does this: it compares what an account sends back with the view, so a
 * change to the view's shape also changes what that save accepts.
 */
#include "app/manual_access.h"

#include "app/json_files.h"

#include "platform/file_writer.h"

#include <algorithm>

namespace zel::app {

bool isAccountAdministrator(std::string_view accountId) {
    return std::find(accountAdministrators.begin(), accountAdministrators.end(), accountId) !=
           accountAdministrators.end();
}

}  // namespace zel::app

namespace zel::app::ManualAccess {
namespace {

// The result points into `object` or is `fallback` itself, so it must not outlive either.
std::string_view textOr(const json::object& object, std::string_view key, std::string_view fallback) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : fallback;
}

bool isTeamReportPerson(std::string_view person) {
    return std::find(teamReportPersons.begin(), teamReportPersons.end(), person) != teamReportPersons.end();
}

json::array visibleReports(const json::value* reports, std::string_view viewer) {
    json::array retained;
    // Reports count only as an array of objects; one stray element hides them all.
    if (!reports || !reports->is_array()) return retained;
    const auto& all = reports->get_array();
    if (!std::all_of(all.begin(), all.end(), [](const json::value& v) { return v.is_object(); })) return retained;
    const bool supervisor = viewer == checklistSupervisor;
    for (const auto& report : all) {
        const auto* person = report.get_object().if_contains("person");
        // A report without a text "person" is left out for every viewer who is filtered, the
        // supervisor included.
        if (!person || !person->is_string()) continue;
        const std::string_view who = person->get_string();
        if (who == viewer || (supervisor && isTeamReportPerson(who))) retained.push_back(report);
    }
    return retained;
}

json::object visibleChecklists(const json::value* checklists, std::string_view viewer) {
    json::object retained;
    if (!checklists || !checklists->is_object()) return retained;
    const bool supervisor = viewer == checklistSupervisor;
    for (const auto& entry : checklists->get_object()) {
        // A checklist without a text owner belongs to the empty id.
        const std::string_view owner =
            entry.value().is_object() ? textOr(entry.value().get_object(), "owner", "") : std::string_view();
        // The supervisor keeps entries of any shape, even those that are not objects. For others
        // only the "owner" field decides; the owner id in the key is not looked at.
        if (supervisor || owner == viewer) retained.emplace(entry.key(), entry.value());
    }
    return retained;
}

json::object withoutConfidentialFields(const json::object& employees) {
    json::object shown;
    shown.reserve(employees.size());
    for (const auto& entry : employees) {
        // A record that is not an object is shown as an empty one, so the employee's key stays but
        // the stored value does not get through.
        json::object record = entry.value().is_object() ? entry.value().get_object() : json::object();
        record.erase("commission");
        record.erase("evaluation");
        shown.emplace(entry.key(), std::move(record));
    }
    return shown;
}

// The keys every non-administrator view replaces; "employees" only when it is an object.
bool isRebuilt(std::string_view key, const json::value& value) {
    return key == "documents" || key == "requests" || key == "partners" || key == "reports" ||
           key == "checklists" || (key == "employees" && value.is_object());
}

}  // namespace

std::filesystem::path url(const std::filesystem::path& directory) { return directory / "manual.json"; }

json::object load(const std::filesystem::path& directory) { return readObjectFile(url(directory)); }

json::object filtered(const json::object& manual, const std::optional<std::string>& actor) {
    if (actor && isAccountAdministrator(*actor)) return manual;
    const std::string_view viewer = actor ? std::string_view(*actor) : unauthenticated;

    // Copy only what is shown as stored: reports and checklists can be large and are rebuilt below.
    json::object view;
    // Five more, because the five sections set below may all be absent from the stored manual.
    view.reserve(manual.size() + 5);
    for (const auto& entry : manual) {
        if (!isRebuilt(entry.key(), entry.value())) view.emplace(entry.key(), entry.value());
    }
    // Set even when the manual lacks them, so the page finds an array here.
    view["documents"] = json::array();
    view["requests"] = json::array();
    view["partners"] = json::array();
    view["reports"] = visibleReports(manual.if_contains("reports"), viewer);
    view["checklists"] = visibleChecklists(manual.if_contains("checklists"), viewer);
    // The same condition as in `isRebuilt`: an "employees" value that is not an object was already
    // copied above, and an absent one stays absent. If the two conditions differed, the section
    // could be lost from the view or keep its confidential fields.
    if (const auto* employees = manual.if_contains("employees"); employees && employees->is_object())
        view["employees"] = withoutConfidentialFields(employees->get_object());
    return view;
}

}  // namespace zel::app::ManualAccess
