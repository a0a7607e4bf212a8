#pragma once
// Reading a JSON object kept in a file, where a missing, unreadable or non-object file counts as empty.

#include "platform/json.h"

#include <filesystem>

namespace zel {

json::object readObjectFile(const std::filesystem::path& path);

}  // namespace zel
