#include "registers/money.h"

#include <cmath>

namespace zel::registers {
namespace {

// Every whole number of cents below this is exact in a double.
constexpr double exactCentsLimit = 9007199254740992.0;  // 2^53

}  // namespace

std::optional<std::int64_t> cents(double amount)
{
    const double scaled = amount * 100;
    if (!std::isfinite(scaled) || std::abs(scaled) >= exactCentsLimit)
        return std::nullopt;
    return std::llround(scaled);
}

bool wholeCents(double amount)
{
    // A decimal with at most two places and the quotient of its cents by 100 round to the same double.
    std::optional<std::int64_t> counted = cents(amount);
    return counted && static_cast<double>(*counted) / 100 == amount;
}

json::value amountOf(std::int64_t cents)
{
    if (cents % 100 == 0)
        return cents / 100;
    return static_cast<double>(cents) / 100;
}

}  // namespace zel::registers
