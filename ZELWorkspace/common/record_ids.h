#pragma once
// Record ids: the text of a new random (version 4) UUID, upper-case, groups 8-4-4-4-12.

#include <string>

namespace zel::common {

// Throws std::runtime_error when the system random generator fails.
std::string newRecordId();

}  // namespace zel::common
