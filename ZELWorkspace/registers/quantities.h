#pragma once
// Quantities of goods (kitchen batches, logistics stock) are decimal numbers summed in binary: 0.1 + 0.2 is
// 0.30000000000000004. Every comparison of a sum of quantities goes through this one rule, which rounds both
// sides to 9 decimals, so a batch of 0.3 taken by 0.1 and then 0.2 is used up exactly.

namespace zel::registers {

// Whether available covers wanted: both rounded to 9 decimals, available first widened by tolerance (the
// logistics stock lets a registration exceed the stock by 0.000001).
bool quantityCovers(double available, double wanted, double tolerance = 0);

}  // namespace zel::registers
