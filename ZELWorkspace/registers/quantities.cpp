/*
 * Compares two quantities on a nine-decimal grid, so a wanted sum of 0.30000000000000004 is
 * covered by 0.3 available.
 */
#include "registers/quantities.h"

#include <cmath>

namespace zel::registers {
namespace {

double roundedToNineDecimals(double quantity)
{
    return std::round(quantity * 1e9) / 1e9;
}

}  // namespace

bool quantityCovers(double available, double wanted, double tolerance)
{
    return roundedToNineDecimals(available + tolerance) >= roundedToNineDecimals(wanted);
}

}  // namespace zel::registers
