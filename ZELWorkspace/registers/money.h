#pragma once
// Money in whole cents. Decimal amounts summed in binary drift (0.1 + 0.2 is 0.30000000000000004), so sums and
// comparisons of money are made on integer cents and only the result is written back as a number.

#include "platform/json.h"

#include <cstdint>
#include <optional>

namespace zel::registers {

// The amount in cents, llround(amount × 100); nothing for a value that is not finite or too large to be counted
// exactly in cents (2^53 cents and above).
std::optional<std::int64_t> cents(double amount);

// Whether the amount is a whole number of cents as the page wrote it: 12.34 is, 0.125 is not.
bool wholeCents(double amount);

// The number stored for a count of cents: an integer for whole units (1000, not 1000.0), else the decimal
// amount nearest to it (30 cents is 0.3).
json::value amountOf(std::int64_t cents);

}  // namespace zel::registers
