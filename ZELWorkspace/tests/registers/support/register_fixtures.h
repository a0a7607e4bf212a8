#pragma once
// Small helpers for register tests: inline JSON, a fixed moment, predictable record ids and the refusals of
// the registers.

#include "platform/json.h"
#include "support/json_fixtures.h"
#include "registers/register_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel::test {

// The object of base with the keys of patch replacing or added to its own; a null value removes the key.
inline json::object patched(std::string_view base, std::string_view patch)
{
    json::object result = object(base);
    for (const auto& [key, value] : object(patch)) {
        if (value.is_null())
            result.erase(key);
        else
            result[key] = value;
    }
    return result;
}

// patched, written as JSON text.
inline std::string patchedText(std::string_view base, std::string_view patch)
{
    return *json::serialize(patched(base, patch));
}

// The view a register's filtered(store, actor) makes of a copy of the store.
inline json::object viewed(void (*filtered)(json::object&, std::string_view), json::object store,
                           std::string_view actor)
{
    filtered(store, actor);
    return store;
}

// A copy of the store after a register's apply(store, call).
inline json::object applied(void (*apply)(json::object&, const registers::Call&), json::object store,
                            const registers::Call& call)
{
    apply(store, call);
    return store;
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

// The record under id in the store's list `list`; a failure, and an empty object, when there is none.
inline const json::object& record(const json::object& store, std::string_view list, std::string_view id)
{
    for (const json::value& element : store.at(list).get_array())
        if (element.at("id") == json::value(id))
            return element.get_object();
    ADD_FAILURE() << "no record " << id << " in " << list;
    static const json::object none;
    return none;
}

// The name of a register's refusal case, for failure messages. A register test prints its refusals with
//     void PrintTo(Invalid reason, std::ostream* out) { *out << test::refusalName(reason); }
// in the register's namespace, where the test framework looks for it.
template <class Invalid>
std::string_view refusalName(Invalid reason)
{
    if constexpr (requires { Invalid::permission; })
        if (reason == Invalid::permission)
            return "permission";
    if constexpr (requires { Invalid::payload; })
        if (reason == Invalid::payload)
            return "payload";
    if constexpr (requires { Invalid::evidence; })
        if (reason == Invalid::evidence)
            return "evidence";
    if constexpr (requires { Invalid::conflict; })
        if (reason == Invalid::conflict)
            return "conflict";
    if constexpr (requires { Invalid::stock; })
        if (reason == Invalid::stock)
            return "stock";
    return "unnamed refusal";
}

// The refusal that change() throws, or nothing when it passes.
template <class Invalid, class Change>
std::optional<Invalid> refusalOf(Change&& change)
{
    try {
        change();
    } catch (Invalid reason) {
        return reason;
    }
    return std::nullopt;
}

}  // namespace zel::test
