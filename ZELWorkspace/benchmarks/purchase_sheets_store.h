#pragma once
// A purchase-sheets store the size of a busy year's register, the same for every run (fixed seed).

#include "platform/json.h"

#include <cstddef>

namespace zel::benchmarks {

// Sheets of twelve items with three history entries each, until the compact text reaches `minimumBytes`.
json::object purchaseSheetsStore(std::size_t minimumBytes);

}  // namespace zel::benchmarks
