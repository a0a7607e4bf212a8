#pragma once
// The size cap of a register store: the compact JSON the store road writes may hold at most 31,457,280 bytes.
// The road measures the bytes it is about to write, so the cap holds for exactly what lands on disk.

#include <cstddef>

namespace zel::registers {

inline constexpr std::size_t maxStoreBytes = 31'457'280;

constexpr bool withinSizeCap(std::size_t writtenBytes) { return writtenBytes <= maxStoreBytes; }

}  // namespace zel::registers
