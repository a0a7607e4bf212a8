#pragma once
// Locale-aware case mapping.

#include <string>
#include <string_view>

namespace zel::common {

// UTF-8 text lower-cased with the rules of an ICU locale ("ro_RO", "" for the root locale).
std::string lowerCased(std::string_view text, const char* locale);

// The key under which project names are one: white space folded to single blanks (none at either end), then
// lower-cased with the Romanian locale. The project list and the workspace server's sheets both match by it.
std::string projectKey(std::string_view name);

}  // namespace zel::common
