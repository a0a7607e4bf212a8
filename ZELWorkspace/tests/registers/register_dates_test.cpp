// Stamps, the current day in Bucharest and the strict date test.

#include "registers/register_dates.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

namespace zel::registers {
namespace {

using test::at;

TEST(RegisterDates, StrictDayTest)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"2024-02-29", true},   // leap year
        {"2000-02-29", true},   // divisible by 400
        {"2024-12-31", true},
        {"0001-01-01", true},
        {"2023-02-29", false},  // not a leap year
        {"1900-02-29", false},  // divisible by 100
        {"2024-02-30", false},
        {"2024-04-31", false},
        {"2024-13-01", false},
        {"2024-00-10", false},
        {"2024-01-00", false},
        {"0000-01-01", false},
        {"2024-2-01", false},    // no leading zero: nine characters
        {"2024-1-05 ", false},   // ten characters, but not the pattern
        {"2024/01/05", false},
        {"+024-01-05", false},
        {"2024-01-5a", false},
        {"2024-01-05\n", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validDay(c.text), c.valid) << c.text;
}

TEST(RegisterDates, StampIsUtcInWholeSeconds)
{
    EXPECT_EQ(stamp(at(2024, 3, 10)), "2024-03-10T09:15:30Z");
    EXPECT_EQ(stamp(at(2024, 3, 10) + std::chrono::milliseconds(999)), "2024-03-10T09:15:30Z");
    EXPECT_EQ(stamp(at(2024, 12, 31, 23, 59, 59) + std::chrono::microseconds(999'999)), "2024-12-31T23:59:59Z");
    EXPECT_EQ(stamp(at(1969, 12, 31, 23, 59, 59) + std::chrono::milliseconds(500)), "1969-12-31T23:59:59Z");
}

TEST(RegisterDates, CurrentDayIsTakenInBucharest)
{
    // Winter: UTC+2.
    EXPECT_EQ(day(at(2024, 3, 9, 21, 59, 59)), "2024-03-09");
    EXPECT_EQ(day(at(2024, 3, 9, 22, 0, 0)), "2024-03-10");
    // Summer: UTC+3.
    EXPECT_EQ(day(at(2024, 7, 1, 20, 59, 59)), "2024-07-01");
    EXPECT_EQ(day(at(2024, 7, 1, 21, 0, 0)), "2024-07-02");
    // New year arrives in Bucharest before it does in UTC.
    EXPECT_EQ(day(at(2024, 12, 31, 22, 30, 0)), "2025-01-01");
}

}  // namespace
}  // namespace zel::registers
