// "manualSave": the page saves the whole company manual at once. Administrators store it as sent; every other
// account may only add its own reports and change checklists within their rules, and everything else it
// sends must be what it was shown. The daily checklists always pass through their own rules.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "app/json_files.h"
#include "app/manual_access.h"
#include "app/manual_checklist.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "common/json_reads.h"
#include "registers/size_cap.h"

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace zel {
namespace {

using app::ManualChecklist::Invalid;

constexpr std::array<std::string_view, 10> requiredManualKeys{
    "departments", "employees", "partners", "documents", "requests",
    "procedures",  "reports",   "roleSections", "checklists", "members",
};
// What an account other than an administrator can never change.
constexpr std::array<std::string_view, 8> protectedManualKeys{
    "departments", "employees", "partners", "documents", "requests", "procedures", "roleSections", "members",
};
constexpr std::array<std::string_view, 5> limitedManualLists{"partners", "documents", "requests", "procedures",
                                                              "reports"};
constexpr std::size_t maxListLength = 1000;

void require(bool condition) {
    if (!condition) throw Invalid();
}

bool wellShaped(const json::object& content) {
    for (auto key : requiredManualKeys)
        if (!content.contains(key)) return false;
    if (!content.at("departments").is_object() || !content.at("employees").is_object()) return false;
    for (auto key : limitedManualLists) {
        const auto& list = content.at(key);
        if (!list.is_array() || list.get_array().size() > maxListLength) return false;
    }
    return true;
}

json::array reportsOf(const json::object& manual) {
    const auto* reports = common::objectList(manual, "reports");
    return reports ? *reports : json::array();
}

// A report as the equality of the manual compares it: its serialisation with sorted keys, where every
// report that cannot be written shares the empty text.
std::string comparable(const json::value& report) { return json::serializeSorted(report).value_or(std::string()); }

// The parts a non-administrator cannot change must come back as it was shown them, and are then restored
// from the file whole (the confidential parts it was not shown included).
void restoreProtectedParts(json::object& content, const json::object& stored, const json::object& view) {
    for (auto key : protectedManualKeys) {
        require(app::ManualChecklist::equal(content.if_contains(key), view.if_contains(key)));
        if (const auto* kept = stored.if_contains(key)) content[key] = *kept;
        else content.erase(key);
    }
}

// Every report the account was shown must still be sent unchanged; every report the file does not hold is
// a new one, which the account files for itself. New reports follow the stored ones.
void appendOwnReports(json::object& content, const json::object& stored, const json::object& view,
                      std::string_view actor) {
    const json::array submitted = reportsOf(content);
    std::set<std::string> sent;
    for (const auto& report : submitted) sent.insert(comparable(report));
    for (const auto& report : reportsOf(view)) require(sent.contains(comparable(report)));

    json::array reports = reportsOf(stored);
    std::set<std::string> kept;
    for (const auto& report : reports) kept.insert(comparable(report));
    for (const auto& report : submitted) {
        if (kept.contains(comparable(report))) continue;
        const auto& fields = report.get_object();
        require(common::text(fields, "person") == actor && common::text(fields, "actorId") == actor);
        reports.push_back(report);
    }
    // The merged list keeps the same cap as a list sent whole.
    require(reports.size() <= maxListLength);
    content["reports"] = std::move(reports);
}

// The checklists sent, laid over the stored ones, through the checklist rules.
void normalizeChecklists(json::object& content, const json::object& stored, std::string_view actor,
                         std::string_view actorName) {
    const auto* storedValue = stored.if_contains("checklists");
    const json::object previous =
        storedValue && storedValue->is_object() ? storedValue->get_object() : json::object();
    json::object merged = previous;
    if (const auto& sent = content.at("checklists"); sent.is_object()) {
        for (const auto& entry : sent.get_object()) merged[entry.key()] = entry.value();
    }
    content["checklists"] = app::ManualChecklist::normalize(merged, previous, actor, actorName);
}

}  // namespace

void AppDelegate::handleManualSave(const json::object& body, const std::string& id) {
    const std::string_view target = handlers::pageCall(handlers::manualSave);
    auto refuse = [&] { sendReply({json::value(id), false, json::object{}}, target); };

    if (!authenticatedAccountId_ || selfTest_) return refuse();
    const std::string& actor = *authenticatedAccountId_;
    const auto* sent = body.if_contains("content");
    if (!sent || !sent->is_object() || !wellShaped(sent->get_object())) return refuse();

    // Read under the data folder's lock, so that the manual is changed as it stands, with what another copy of
    // the program stored meanwhile (another account's reports and checklists); released before the answer.
    json::object manual = sent->get_object();
    const bool saved = [&] {
        try {
            const files::FolderLock lock(stores_.manualFile.parent_path());
            // A manual file that is there but cannot be read is never written over: it holds what no one was
            // shown.
            const StoredObject storedFile = readStoredObject(stores_.manualFile);
            if (!storedFile.changeable()) return false;
            const json::object& stored = storedFile.object;
            if (!app::isAccountAdministrator(actor)) {
                const json::object view = app::ManualAccess::filtered(stored, actor);
                restoreProtectedParts(manual, stored, view);
                appendOwnReports(manual, stored, view, actor);
            }
            normalizeChecklists(manual, stored, actor, authenticatedAccountName_);

            const auto bytes = json::serialize(manual);
            if (!bytes || bytes->size() > registers::maxStoreBytes) return false;
            files::writeAtomically(stores_.manualFile, *bytes);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    if (!saved) return refuse();
    sendReply({json::value(id), true, app::ManualAccess::filtered(manual, actor)}, target);
}

}  // namespace zel
