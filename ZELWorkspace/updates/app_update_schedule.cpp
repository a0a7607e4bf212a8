/*
 * Computes the check slots as instants and decides whether a check is owed; it also parses and
 * orders version texts. For a slot, dayOf turns an instant into a Bucharest calendar day, shifted
 * may move that day, and at turns day and hour back into an instant, so comparisons never involve
 * wall-clock values. The cached time zone is the one thing kept between calls.
 */
#include "updates/app_update_schedule.h"

#include <glib.h>

#include <memory>
#include <string>

namespace zel {
namespace {

struct DateTimeUnref {
    void operator()(GDateTime* value) const { g_date_time_unref(value); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

GTimeZone* bucharest() {
    // Kept for the whole run; the zone database is part of the system.
    static GTimeZone* zone = [] {
        GTimeZone* found = g_time_zone_new_identifier(std::string(AppUpdateSchedule::timeZone).c_str());
        // Without the zone's data the slots fall at 08:00 and 20:00 UTC.
        return found ? found : g_time_zone_new_utc();
    }();
    return zone;
}

Date fromUnix(gint64 seconds) { return Date(std::chrono::seconds(seconds)); }

struct Day {
    int year, month, day;
};

// The Bucharest calendar day of a date (sub-second parts do not change the day).
Day dayOf(Date when) {
    // Floor also rounds down before 1970: -0.5 s becomes -1, where a plain cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    DateTimePtr utc(g_date_time_new_from_unix_utc(seconds));
    DateTimePtr local(g_date_time_to_timezone(utc.get(), bucharest()));
    return {g_date_time_get_year(local.get()), g_date_time_get_month(local.get()),
            g_date_time_get_day_of_month(local.get())};
}

Day shifted(Day day, int days) {
    // Noon keeps the start well away from the night-time clock changes; GLib carries over month
    // ends, so 1 May minus one day is 30 April.
    DateTimePtr start(g_date_time_new(bucharest(), day.year, day.month, day.day, 12, 0, 0));
    DateTimePtr moved(g_date_time_add_days(start.get(), days));
    return {g_date_time_get_year(moved.get()), g_date_time_get_month(moved.get()),
            g_date_time_get_day_of_month(moved.get())};
}

// The instant of `hour`:00:00 on that Bucharest day. The zone changes its clock at 03:00/04:00, so these
// wall-clock times always exist exactly once.
Date at(Day day, int hour) {
    DateTimePtr local(g_date_time_new(bucharest(), day.year, day.month, day.day, hour, 0, 0));
    return fromUnix(g_date_time_to_unix(local.get()));
}

}  // namespace

Date AppUpdateSchedule::latestSlot(Date now) {
    const Day today = dayOf(now);
    const Date evening = at(today, hours[1]);
    if (now >= evening) return evening;
    const Date morning = at(today, hours[0]);
    if (now >= morning) return morning;
    // Before 08:00 the latest slot is yesterday's evening one: 07:30 on 10 May gives 20:00 on 9
    // May.
    return at(shifted(today, -1), hours[1]);
}

Date AppUpdateSchedule::nextSlot(Date now) {
    const Day today = dayOf(now);
    std::optional<Date> earliest;
    for (int hour : hours) {
        Date candidate = at(today, hour);
        // A slot equal to now counts as past, so 20:00 sharp gives 08:00 tomorrow. Moving the
        // calendar day, not adding 24 hours, keeps the hour across a clock change.
        if (candidate <= now) candidate = at(shifted(today, 1), hour);
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    return *earliest;
}

bool AppUpdateSchedule::due(Date now, std::optional<Date> lastSuccess, std::optional<Date> retryAfter) {
    // A success at 08:05 serves the 08:00 slot, so nothing is due until 20:00.
    if (lastSuccess && !(latestSlot(now) > *lastSuccess)) return false;
    return !retryAfter || now >= *retryAfter;
}

std::optional<std::array<std::int64_t, 3>> AppUpdateSchedule::version(std::string_view text) {
    std::array<std::int64_t, 3> numbers{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // The index test refuses a fourth group before it could be written past the array; nine
        // digits at most keep the value below 1,000,000,000.
        if (index == numbers.size() || piece.empty() || piece.size() > 9) return std::nullopt;
        std::int64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        numbers[index++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (index != numbers.size()) return std::nullopt;
    return numbers;
}

bool AppUpdateSchedule::newer(std::string_view candidate, std::string_view current) {
    const auto offered = version(candidate);
    const auto running = version(current);
    // Arrays compare from the left as numbers, so 1.10.0 is newer than 1.9.9.
    return offered && running && *offered > *running;
}

}  // namespace zel
