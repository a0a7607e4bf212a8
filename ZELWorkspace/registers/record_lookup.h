#pragma once
// Finding a stored record by its "id". A record without a string "id" never matches; case counts.

#include "platform/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zel::registers {

// Position of the first record whose "id" is exactly id.
std::optional<std::size_t> indexOfRecord(const json::array& records, std::string_view id);

// Position of the first record whose "id" equals the payload's trimmed "id".
std::optional<std::size_t> indexOfPayloadRecord(const json::array& records, const json::object& payload);

// The same in the store's list under key; nothing when that is missing or not a list of objects.
std::optional<std::size_t> indexOfPayloadRecord(const json::object& store, std::string_view key,
                                                const json::object& payload);

}  // namespace zel::registers
