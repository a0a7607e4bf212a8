/*
 * Gathers the lists that registers check ids and project names against, by joining constants
 * compiled into the program with records pulled out of JSON. The manual arrives already parsed
 * from the caller, while the register files, the manifest and the catalogue are opened on each
 * call; no state is kept in between. Readers of register lists turn bad or absent data into an
 * empty or shorter list, whereas the catalogue reader reports it as an empty optional, so its
 * caller can tell the two apart.
 */
#include "app/register_inputs.h"

#include "app/json_files.h"
#include "common/json_reads.h"
#include "platform/file_reader.h"

#include <array>

namespace zel::RegisterInputs {
namespace {

// The count must match the list: with a larger one the array would end in empty views, and
// knownAccounts would then accept an empty id.
constexpr std::array<std::string_view, 18> fixedAccountIds{
    "ceo",  "cofounder",    "falerina", "ursem",  "wilena", "ovelia",  "corvela",   "pemo",  "luvi-murt",
    "morevan", "pemo-general", "pelino", "galmin", "nivera", "ardessa", "ilmarenta", "ruvik", "chef-quilo"};
// These ids also stand in fixedAccountIds, so for the same manual every technician is a known
// account; keep that when adding one here.
constexpr std::array<std::string_view, 3> technicianSeedIds{"pemo", "luvi-murt", "morevan"};

// The text values of key in the list under listKey of a register file, each record read on its own.
void addTextValues(const std::filesystem::path& file, std::string_view listKey, std::string_view key,
                   std::vector<std::string>& names) {
    // Held in a local because the loop walks over views into it; emplace_back makes the copies
    // that outlive it.
    const json::object stored = readObjectFile(file);
    for (std::string_view name : common::textValues(common::member(stored, listKey), key)) names.emplace_back(name);
}

}  // namespace

json::array rows(const std::filesystem::path& file, std::string_view key) {
    json::object stored = readObjectFile(file);
    // This test must come first: at() and get_array() below rely on the key being there and
    // holding a list.
    if (common::objectList(stored, key) == nullptr) return {};
    return std::move(stored.at(key).get_array());
}

std::vector<std::string> manualMemberIds(const json::object& manual) {
    std::vector<std::string> ids;
    for (std::string_view id : common::textValues(common::member(manual, "members"), "id")) ids.emplace_back(id);
    return ids;
}

std::set<std::string> knownAccounts(const json::object& manual) {
    std::set<std::string> known(fixedAccountIds.begin(), fixedAccountIds.end());
    // The set absorbs repeats: a manual member with the id "ceo" adds nothing.
    for (std::string& id : manualMemberIds(manual)) known.insert(std::move(id));
    return known;
}

std::set<std::string> technicians(const json::object& manual) {
    std::set<std::string> found(technicianSeedIds.begin(), technicianSeedIds.end());
    const json::value* members = common::member(manual, "members");
    if (members == nullptr || !members->is_array()) return found;
    // Each member on its own, as for the known accounts: a stray element hides no technician.
    for (const auto& member : members->get_array()) {
        if (!member.is_object()) continue;
        const auto dept = common::text(member.get_object(), "dept");
        const auto id = common::text(member.get_object(), "id");
        // A missing dept equals neither literal, so that member is skipped; {"id": "x", "dept":
        // "sales"} is skipped too.
        if (id && (dept == "operations" || dept == "technical")) found.emplace(*id);
    }
    return found;
}

json::array assignments(const StoreLocations& stores) { return rows(stores.logisticsFile, "assignments"); }

json::object documentManifest(const Bundle& bundle) {
    const auto beside = bundle.containingFolder() / "native" / "document-manifest.json";
    // With an error code exists() does not throw; a path that cannot be examined counts as absent
    // and the bundle's manifest is used.
    std::error_code error;
    // A file beside the application wins whatever it holds; the bundle's own is then not consulted.
    if (std::filesystem::exists(beside, error)) return readObjectFile(beside);
    return readObjectFile(bundle.resources() / "document-manifest.json");
}

std::optional<json::array> seeds(const Bundle& bundle) {
    auto path = bundle.resource("project-catalog", "json");
    if (!path) return std::nullopt;
    auto file = files::read(*path);
    if (file.status != files::ReadResult::Status::ok) return std::nullopt;
    auto parsed = json::parse(file.bytes);
    if (!parsed || !common::isObjectList(*parsed)) return std::nullopt;
    return std::move(parsed->get_array());
}

std::vector<std::string> legacyProjectNames(const StoreLocations& stores) {
    std::vector<std::string> names;
    // The order of these calls is the order of the result, and a name found in two of the files is
    // listed twice.
    addTextValues(stores.legalAuditFile, "projects", "name", names);
    addTextValues(stores.projectOperationsFile, "tasks", "project", names);
    addTextValues(stores.purchaseSheetsFile, "sheets", "project", names);
    return names;
}

}  // namespace zel::RegisterInputs
