#pragma once
// Locale-aware case mapping.

#include <string>
#include <string_view>

namespace zel::registers {

// UTF-8 text lower-cased with the rules of an ICU locale ("ro_RO", "" for the root locale).
std::string lowerCased(std::string_view text, const char* locale);

}  // namespace zel::registers
