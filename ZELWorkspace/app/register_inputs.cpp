#include "app/register_inputs.h"

#include "app/json_files.h"
#include "platform/file_writer.h"

#include <array>

namespace zel::RegisterInputs {
namespace {

constexpr std::array<std::string_view, 18> fixedAccountIds{
    "ceo",  "cofounder",    "falerina", "ursem",  "wilena", "ovelia",  "corvela",   "pemo",  "luvi-murt",
    "morevan", "pemo-general", "pelino", "galmin", "nivera", "ardessa", "ilmarenta", "ruvik", "chef-quilo"};
constexpr std::array<std::string_view, 3> technicianSeedIds{"pemo", "luvi-murt", "morevan"};

const json::array* objectList(const json::object& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->value().is_array()) return nullptr;
    const auto& list = found->value().get_array();
    for (const auto& element : list) {
        if (!element.is_object()) return nullptr;
    }
    return &list;
}

const json::string* text(const json::object& record, std::string_view key) {
    auto found = record.find(key);
    return found != record.end() && found->value().is_string() ? &found->value().get_string() : nullptr;
}

void addTextValues(const json::array& records, std::string_view key, std::vector<std::string>& names) {
    for (const auto& record : records) {
        if (const auto* value = text(record.get_object(), key)) names.emplace_back(*value);
    }
}

json::array members(const json::object& manual) {
    const json::array* list = objectList(manual, "members");
    return list ? *list : json::array{};
}

}  // namespace

json::array rows(const std::filesystem::path& file, std::string_view key) {
    json::object stored = readObjectFile(file);
    auto found = stored.find(key);
    if (found == stored.end() || objectList(stored, key) == nullptr) return {};
    return std::move(found->value().get_array());
}

std::set<std::string> knownAccounts(const json::object& manual) {
    std::set<std::string> known(fixedAccountIds.begin(), fixedAccountIds.end());
    for (const auto& member : members(manual)) {
        if (const auto* id = text(member.get_object(), "id")) known.emplace(*id);
    }
    return known;
}

std::set<std::string> technicians(const json::object& manual) {
    std::set<std::string> found(technicianSeedIds.begin(), technicianSeedIds.end());
    for (const auto& member : members(manual)) {
        const auto& record = member.get_object();
        const auto* dept = text(record, "dept");
        const auto* id = text(record, "id");
        if (id && dept && (*dept == "operations" || *dept == "technical")) found.emplace(*id);
    }
    return found;
}

json::array assignments(const StoreLocations& stores) { return rows(stores.logisticsURL, "assignments"); }

json::object documentManifest(const Bundle& bundle) {
    const auto beside = bundle.containingFolder() / "native" / "document-manifest.json";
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
    if (!parsed || !parsed->is_array()) return std::nullopt;
    for (const auto& row : parsed->get_array()) {
        if (!row.is_object()) return std::nullopt;
    }
    return std::move(parsed->get_array());
}

std::vector<std::string> legacyProjectNames(const StoreLocations& stores) {
    std::vector<std::string> names;
    addTextValues(rows(stores.legalURL, "projects"), "name", names);
    addTextValues(rows(stores.operationsURL, "tasks"), "project", names);
    addTextValues(rows(stores.purchaseSheetsURL, "sheets"), "project", names);
    return names;
}

}  // namespace zel::RegisterInputs
