#pragma once
// Stamps, the current day and the strict date test of the registers.

#include <chrono>
#include <string>
#include <string_view>

namespace zel::registers {

using Clock = std::chrono::system_clock;

// ISO 8601 internet date-time in UTC, whole seconds: yyyy-MM-ddTHH:mm:ssZ.
std::string stamp(Clock::time_point now);

// The day of `now` as yyyy-MM-dd in the Europe/Bucharest time zone.
std::string day(Clock::time_point now);

// A 10-character yyyy-MM-dd text naming a real day of the proleptic Gregorian calendar, years 0001 to 9999:
// digits only, two-digit month and day, so "2024-2-01" and "2024-02-30" fail and "2024-02-29" passes.
bool validDay(std::string_view text);

// A valid day (validDay) that is not after today, itself a yyyy-MM-dd day: such texts compare as their days.
bool validDayUpTo(std::string_view text, std::string_view today);

}  // namespace zel::registers
