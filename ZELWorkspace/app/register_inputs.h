#pragma once
// What some registers need besides their own file: the known accounts, the technicians, the logistics
// assignments, the governance manifest and the manual, the project catalogue and the project names older
// records still use. Everything is read anew for each request that needs it.

#include "app/store_locations.h"
#include "platform/bundle.h"
#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zel::RegisterInputs {

// The objects under `key` of the JSON object a file holds; empty for a missing, unreadable or malformed file
// and for anything under the key other than a list of objects.
json::array rows(const std::filesystem::path& file, std::string_view key);

// The text "id" of every manual member, in list order. Each element of "members" is read on its own: one without
// a text "id" is skipped and hides no other. Account creation reads the members the same way.
std::vector<std::string> manualMemberIds(const json::object& manual);
// The fixed accounts and every manual member's text "id".
std::set<std::string> knownAccounts(const json::object& manual);
// The fixed technicians and the text "id" of every manual member of the "operations" or "technical" department.
std::set<std::string> technicians(const json::object& manual);
// The "assignments" of the logistics register.
json::array assignments(const StoreLocations& stores);
// "native/document-manifest.json" beside the application when that file exists, else the bundle's own.
json::object documentManifest(const Bundle& bundle);
// The project catalogue shipped in the bundle; nothing when it is missing or not a list of objects.
std::optional<json::array> seeds(const Bundle& bundle);
// Project names of the legal audit's projects, the project operations' tasks and the purchase sheets.
std::vector<std::string> legacyProjectNames(const StoreLocations& stores);

}  // namespace zel::RegisterInputs
