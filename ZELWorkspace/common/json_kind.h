#pragma once
// The kind of a JSON value in words, for the lines that tell whoever edits a settings or account file what is
// wrong in it.

#include "platform/json.h"

#include <string>
#include <string_view>

namespace zel::common {

// "a text", "a number", "a Boolean", "a list", "an object" or "null".
std::string_view kindOf(const json::value& value);

// A text as JSON writes it, in double quotes, so that a stray control character cannot garble a line.
std::string quotedText(std::string_view text);

// A value for such a line: a short text quoted ("\"Server\""), anything else by its kind. Only for values that
// can hold no secret.
std::string described(const json::value& value);

}  // namespace zel::common
