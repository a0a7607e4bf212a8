#pragma once
// Record ids: the text of a new random (version 4) UUID, upper-case, groups 8-4-4-4-12.

#include <string>
#include <string_view>

namespace zel::common {

// Throws std::runtime_error when the system random generator fails.
std::string newRecordId();

// Whether a text has the form of a record id made by newRecordId (upper-case hexadecimal digits, 8-4-4-4-12).
bool isRecordId(std::string_view text);

}  // namespace zel::common
