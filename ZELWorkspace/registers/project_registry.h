#pragma once
// The project list ("projects.json", page object zelProjectRegistry): the catalogue shipped with the
// program, the projects stored in the file and the project names older records still use, assembled on every
// request. One action, "add", lets a fixed group of accounts add a project. Projects are told apart by their
// project key, so one name written with other spacing or letter case is one project.

#include "platform/json.h"
#include "registers/register_call.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::ProjectRegistry {

// A refused request; nothing is written.
enum class Invalid { permission, payload };

// The store road's one answer, as {"error": text}, for every failure after its gates.
inline constexpr std::string_view failureText =
    "Proiectul nu a putut fi salvat sau încărcat. Verifică drepturile și numele proiectului.";

// Runs of white space (Unicode, line breaks included) folded to one blank, none at either end.
std::string clean(std::string_view name);

// The project key: clean(), then lower-cased with the Romanian locale.
std::string key(std::string_view name);

// The full store {"version": 1, "projects": [...]}: catalogue rows (merged with the stored project of the
// same key), then the other stored projects, then the legacy names not yet present. Throws Invalid::payload
// for a stored list that cannot be read and for 1,001 rows or more.
json::object snapshot(const json::object& previous, const json::array& seeds,
                      const std::vector<std::string>& legacy);

// Runs "add" on the store, a snapshot, in place (nothing is added when the name is listed already). Throws
// Invalid, leaving the store part-changed: the caller then drops it. The call gives the stamp ("createdAt") and
// the new project's id; the project list has no display name or other inputs of its own.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::ProjectRegistry
