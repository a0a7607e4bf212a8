// The twice-daily slots on the Bucharest clock, the due rule, and the version order.

#include "tests/updates/support/update_fixtures.h"
#include "updates/app_update_schedule.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::bucharest;

// Builds a moment directly in UTC, so expected slots can be stated without the Bucharest
// conversion under test.
Date utc(int year, int month, int day, int hour, int minute = 0) {
    GDateTime* time = g_date_time_new_utc(year, month, day, hour, minute, 0);
    const Date date{std::chrono::seconds(g_date_time_to_unix(time))};
    g_date_time_unref(time);
    return date;
}

// Slots fall at 08:00 and 20:00. The latest slot may be the moment itself, while the next one is
// strictly later: at exactly 08:00 the latest is 08:00 and the next is 20:00. Before 08:00 the
// latest is 20:00 of the day before.
TEST(AppUpdateSchedule, SlotsAreBucharestMorningAndEvening) {
    struct Case {
        Date now;
        Date latest;
        Date next;
    };
    const Case cases[] = {
        {bucharest(2024, 5, 10, 7, 59, 59), bucharest(2024, 5, 9, 20), bucharest(2024, 5, 10, 8)},
        {bucharest(2024, 5, 10, 8), bucharest(2024, 5, 10, 8), bucharest(2024, 5, 10, 20)},
        {bucharest(2024, 5, 10, 19, 59, 59), bucharest(2024, 5, 10, 8), bucharest(2024, 5, 10, 20)},
        {bucharest(2024, 5, 10, 20), bucharest(2024, 5, 10, 20), bucharest(2024, 5, 11, 8)},
        {bucharest(2024, 5, 10, 23, 59, 59), bucharest(2024, 5, 10, 20), bucharest(2024, 5, 11, 8)},
        {bucharest(2024, 5, 10, 0), bucharest(2024, 5, 9, 20), bucharest(2024, 5, 10, 8)},
        {bucharest(2024, 5, 10, 7), bucharest(2024, 5, 9, 20), bucharest(2024, 5, 10, 8)},
        // Across a month and a year.
        {bucharest(2025, 1, 1, 3), bucharest(2024, 12, 31, 20), bucharest(2025, 1, 1, 8)},
        // A moment just after a slot belongs to it; just before the evening it still is the morning's.
        {bucharest(2024, 5, 10, 8) + 1ms, bucharest(2024, 5, 10, 8), bucharest(2024, 5, 10, 20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdateSchedule::latestSlot(c.now), c.latest);
        EXPECT_EQ(AppUpdateSchedule::nextSlot(c.now), c.next);
    }
}

TEST(AppUpdateSchedule, SlotsAreFixedInstantsWhateverTheMachinesZone) {
    // Summer time (UTC+3) and winter time (UTC+2), stated in UTC.
    EXPECT_EQ(AppUpdateSchedule::latestSlot(utc(2024, 7, 1, 6)), utc(2024, 7, 1, 5));
    // 20:00 in Bucharest is 17:00 UTC in summer.
    EXPECT_EQ(AppUpdateSchedule::nextSlot(utc(2024, 7, 1, 6)), utc(2024, 7, 1, 17));
    // Exactly on the winter slot: 08:00 at UTC+2 is 06:00 UTC, an hour later in UTC than in July.
    EXPECT_EQ(AppUpdateSchedule::latestSlot(utc(2024, 1, 15, 6)), utc(2024, 1, 15, 6));
    // 21:00 UTC is already 23:00 in Bucharest, past the evening slot, so the next one is on the
    // following day.
    EXPECT_EQ(AppUpdateSchedule::nextSlot(utc(2024, 1, 15, 21)), utc(2024, 1, 16, 6));
}

// The same clock time on consecutive days is 23 or 25 hours apart when the clock changes between
// them, so slots must come from calendar dates and not from adding 24 hours.
TEST(AppUpdateSchedule, EveningSlotsFollowTheClockChanges) {
    // Spring forward on 31 March 2024, fall back on 27 October 2024.
    EXPECT_EQ(AppUpdateSchedule::latestSlot(bucharest(2024, 3, 31, 21)) -
                  AppUpdateSchedule::latestSlot(bucharest(2024, 3, 30, 21)),
              23h);
    EXPECT_EQ(AppUpdateSchedule::latestSlot(bucharest(2024, 10, 27, 21)) -
                  AppUpdateSchedule::latestSlot(bucharest(2024, 10, 26, 21)),
              25h);
    // From 20:00 to 08:00 is 12 hours on the clock, but the night that skips an hour lasts 11 and
    // the one that repeats an hour lasts 13.
    EXPECT_EQ(AppUpdateSchedule::nextSlot(bucharest(2024, 3, 30, 20)) - bucharest(2024, 3, 30, 20), 11h);
    EXPECT_EQ(AppUpdateSchedule::nextSlot(bucharest(2024, 10, 26, 20)) - bucharest(2024, 10, 26, 20), 13h);
}

// At 10:15 the current slot is 08:00. A success at or after 08:00 serves it; one a second earlier
// does not. A retry date blocks only while it lies in the future, so a date equal to now no longer
// holds the check back.
TEST(AppUpdateSchedule, DueWhenTheCurrentSlotIsUnservedAndNoRetryIsPending) {
    const Date now = bucharest(2024, 5, 10, 10, 15);
    const Date slot = bucharest(2024, 5, 10, 8);
    struct Case {
        std::optional<Date> lastSuccess;
        std::optional<Date> retryAfter;
        bool due;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {slot, std::nullopt, false},
        {slot + 1s, std::nullopt, false},
        {slot - 1s, std::nullopt, true},
        {bucharest(2024, 5, 9, 20), now + 1s, false},
        {bucharest(2024, 5, 9, 20), now, true},
        {std::nullopt, now - 1s, true},
        {slot, now - 1h, false},  // a served slot stays served whatever the retry date
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdateSchedule::due(now, c.lastSuccess, c.retryAfter), c.due);
}

// Leading zeros are allowed and do not change the number, but they count towards the nine digits.
TEST(AppUpdateSchedule, VersionsAreThreeGroupsOfOneToNineDigits) {
    using Numbers = std::array<std::int64_t, 3>;
    EXPECT_EQ(AppUpdateSchedule::version("1.2.3"), (Numbers{1, 2, 3}));
    EXPECT_EQ(AppUpdateSchedule::version("01.002.0003"), (Numbers{1, 2, 3}));
    EXPECT_EQ(AppUpdateSchedule::version("999999999.0.0"), (Numbers{999999999, 0, 0}));
    // Signs, spaces, suffixes, empty groups and a tenth digit are all refused. The last text
    // starts with an Arabic-Indic digit, so only ASCII digits count.
    for (const char* text : {"1.2", "1.2.3.4", "1.2.", ".1.2", "1..2", "a1.2.3", "1.2.3-beta", "1000000000.0.0",
                             "", "+1.2.3", "1. 2.3", "1.2.3 ", "١.2.3"}) {
        EXPECT_FALSE(AppUpdateSchedule::version(text)) << text;
    }
}

TEST(AppUpdateSchedule, NewerComparesTheNumbersInOrder) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Groups compare as numbers, not text: 1.10.0 is newer than 1.9.9 because 10 > 9. Equal
    // versions are not newer, even when written with a leading zero. If either side is not a
    // version, as with "1.2", the answer is false, so an unreadable version never leads to an
    // update.
    const Case cases[] = {
        {"1.10.0", "1.9.9", true}, {"2.0.0", "1.99.99", true}, {"1.2.4", "1.2.3", true},
        {"1.2.3", "1.2.3", false}, {"01.2.3", "1.2.3", false}, {"1.2.2", "1.2.3", false},
        {"1.3.0", "2.0.0", false}, {"9.9.9", "1.2", false},    {"1.2", "0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdateSchedule::newer(c.candidate, c.current), c.newer) << c.candidate;
}

}  // namespace
}  // namespace zel
