#pragma once
// File names that come from outside (the page, the server, a stored display name) made safe to create.

#include <string>
#include <string_view>

namespace zel::common {

// The last path component of `name` ("reports/2024/plan.pdf" gives "plan.pdf"), or `fallback` when that
// component could leave the folder it is written to or fool a terminal: empty, ".", "..", or holding a control
// character.
std::string safeFileName(std::string_view name, std::string_view fallback);

}  // namespace zel::common
