#pragma once
// Trimmed payload texts: white space and line breaks are the Unicode White_Space characters (so U+00A0,
// U+2028 and U+3000 count, as do tabs, CR and LF).

#include "platform/json.h"

#include <string>
#include <string_view>

namespace zel::common {

// The text without white space at either end. Text that is not valid UTF-8 is never cut inside a sequence.
std::string trimmed(std::string_view text);

// The trimmed text of a payload key; a missing or non-string value is the empty text. It tests nothing:
// each caller checks presence and its own maximum length.
std::string trimmedText(const json::object& payload, std::string_view key);

// Every run of white space folded to one blank, with none left at either end.
std::string collapsedWhiteSpace(std::string_view text);

}  // namespace zel::common
