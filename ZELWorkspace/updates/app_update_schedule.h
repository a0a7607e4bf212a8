#pragma once
// When the updater checks: at 08:00 and 20:00 on the Bucharest clock, whatever the machine's own time zone,
// and which version texts it accepts and how they are ordered. Pure rules, no state.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zel {

using Date = std::chrono::system_clock::time_point;

struct AppUpdateSchedule {
    static constexpr std::string_view timeZone = "Europe/Bucharest";
    static constexpr std::array<int, 2> hours = {8, 20};

    // The most recent slot at or before `now`.
    static Date latestSlot(Date now);
    // The earliest slot strictly after `now`.
    static Date nextSlot(Date now);
    // Whether a scheduled check is owed: the current slot is not yet served and no pending retry lies ahead.
    static bool due(Date now, std::optional<Date> lastSuccess, std::optional<Date> retryAfter);

    // Three dot-separated groups of 1 to 9 ASCII digits ("01" reads 1); nothing for any other text.
    static std::optional<std::array<std::int64_t, 3>> version(std::string_view text);
    // Whether `candidate` is a strictly higher version than `current`; false when either is not a version.
    static bool newer(std::string_view candidate, std::string_view current);
};

}  // namespace zel
