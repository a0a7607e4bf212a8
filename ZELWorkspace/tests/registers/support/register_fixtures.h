#pragma once
// Small helpers for register tests: inline JSON, a fixed moment and predictable record ids.

#include "platform/json.h"
#include "registers/register_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zel::test {

inline json::value parseJson(std::string_view text)
{
    std::optional<json::value> value = json::parse(text);
    if (!value) {
        ADD_FAILURE() << "fixture is not JSON: " << text;
        return nullptr;
    }
    return *value;
}

inline json::object object(std::string_view text)
{
    json::value value = parseJson(text);
    if (!value.is_object()) {
        ADD_FAILURE() << "fixture is not a JSON object: " << text;
        return {};
    }
    return value.get_object();
}

inline std::string show(const json::value& value)
{
    return json::serializeSorted(value).value_or("<unwritable>");
}

// Same JSON value as the expected text (numbers by value, keys in any order).
inline ::testing::AssertionResult sameJson(const json::value& actual, std::string_view expected)
{
    json::value wanted = parseJson(expected);
    if (json::equal(actual, wanted))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual   " << show(actual) << "\nexpected " << show(wanted);
}

// 2024-03-10T09:15:30Z, or the given UTC date and time.
inline registers::Clock::time_point at(int y, unsigned m, unsigned d, int hours = 9, int minutes = 15,
                                       int seconds = 30)
{
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

// A context at `now` whose ids are "ID-1", "ID-2", ...
inline registers::RegisterContext context(registers::Clock::time_point now = at(2024, 3, 10))
{
    auto counter = std::make_shared<int>(0);
    return {now, [counter] { return "ID-" + std::to_string(++*counter); }};
}

}  // namespace zel::test
