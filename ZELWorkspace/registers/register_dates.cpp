/*
 * Turns a moment into a UTC stamp or a Bucharest calendar day, and checks day texts sent from
 * outside. Stamps and the date test use std::chrono alone; only day() needs GLib, for the time
 * zone rules.
 */
#include "registers/register_dates.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zel::registers {
namespace {

namespace ch = std::chrono;

// Lets unique_ptr release GLib's reference, also when day() throws halfway.
struct DateTimeUnref {
    void operator()(GDateTime* dateTime) const { g_date_time_unref(dateTime); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

GTimeZone* bucharest()
{
    // Kept for the whole run; the zone data does not change while the program runs.
    static GTimeZone* zone = [] {
        // If this throws, the static stays uninitialised and the next call tries again.
        GTimeZone* found = g_time_zone_new_identifier("Europe/Bucharest");
        if (found == nullptr)
            throw std::runtime_error("time zone Europe/Bucharest unavailable");
        return found;
    }();
    return zone;
}

bool digits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Does no checking of its own; validDay() runs digits() on each part first.
int number(std::string_view text)
{
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::string stamp(Clock::time_point now)
{
    // floor, not truncation, so a moment before 1970 also goes to the earlier second and day, and
    // the time of day stays from 0 to 86,399 seconds.
    ch::sys_seconds seconds = ch::floor<ch::seconds>(now);
    ch::sys_days days = ch::floor<ch::days>(seconds);
    ch::year_month_day date(days);
    ch::hh_mm_ss time(seconds - days);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::string day(Clock::time_point now)
{
    auto seconds = ch::floor<ch::seconds>(now).time_since_epoch().count();
    DateTimePtr utc(g_date_time_new_from_unix_utc(seconds));
    // GLib returns null for a moment outside the years it supports.
    if (!utc)
        throw std::runtime_error("date out of range");
    DateTimePtr local(g_date_time_to_timezone(utc.get(), bucharest()));
    if (!local)
        throw std::runtime_error("date out of range");
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", g_date_time_get_year(local.get()),
                  g_date_time_get_month(local.get()), g_date_time_get_day_of_month(local.get()));
    return buffer;
}

bool validDay(std::string_view text)
{
    // The length is tested first, which makes the fixed positions below valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!digits(y) || !digits(m) || !digits(d))
        return false;
    int yearValue = number(y);
    // ok() accepts year 0, so 0000 has to be refused here.
    if (yearValue < 1)
        return false;
    // A month of 13 or a day of 31 in April can be built without error; ok() finds it.
    ch::year_month_day date{ch::year(yearValue), ch::month(static_cast<unsigned>(number(m))),
                            ch::day(static_cast<unsigned>(number(d)))};
    return date.ok();
}

bool validDayUpTo(std::string_view text, std::string_view today)
{
    return validDay(text) && text <= today;
}

}  // namespace zel::registers
