#pragma once
// The size cap of a register store: its compact JSON, as the store road writes it, may hold at most
// 31,457,280 bytes.

#include "platform/json.h"

#include <cstddef>
#include <stdexcept>

namespace zel::registers {

inline constexpr std::size_t maxStoreBytes = 31'457'280;

// The next store cannot be written as JSON (a non-finite number, a text that is not valid UTF-8). It is
// not one of a register's refusals: the store road answers it as the register's general failure.
struct UnwritableStore : std::runtime_error {
    UnwritableStore() : std::runtime_error("register store cannot be written as JSON") {}
};

// Whether the store's compact JSON fits the cap (exactly maxStoreBytes fits). Throws UnwritableStore.
bool withinSizeCap(const json::value& store);

}  // namespace zel::registers
