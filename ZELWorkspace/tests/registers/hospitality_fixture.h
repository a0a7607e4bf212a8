#pragma once
// Shared pieces of the hospitality register tests: the call with a fixed moment and predictable ids, the
// known accounts, and payloads written as a base with a few keys changed.

#include "registers/hospitality.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace zel::Hospitality {

// Refusals print by name in failure messages.
inline void PrintTo(Invalid reason, std::ostream* out)
{
    *out << zel::test::refusalName(reason);
}

namespace test {

using zel::test::object;
using zel::test::patched;
using zel::test::sameJson;

// 2024-03-10T09:15:30Z: in Bucharest it is 2024-03-10 too.
inline constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";
inline constexpr std::string_view kToday = "2024-03-10";
inline constexpr std::string_view kTomorrow = "2024-03-11";

inline constexpr std::string_view kDocument = R"({"name": "bon.pdf", "data": "data:application/pdf;base64,QUJD"})";

inline const std::set<std::string>& known()
{
    static const std::set<std::string> accounts{"ceo",       "pemo-general", "ilmarenta", "ruvik",
                                                "chef-quilo", "falerina",     "galmin"};
    return accounts;
}

inline std::string text(const json::object& value)
{
    return *json::serialize(value);
}

inline json::object run(std::string_view action, const json::object& payload, json::object store,
                        std::string_view actor, registers::RegisterContext context = zel::test::context())
{
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = payload, .actor = actor, .name = "Ana Pop",
                               .known = known(), .context = context});
}

inline std::optional<Invalid> refusal(std::string_view action, const json::object& payload, std::string_view store,
                                      std::string_view actor,
                                      registers::RegisterContext context = zel::test::context())
{
    return zel::test::refusalOf<Invalid>([&] { run(action, payload, object(store), actor, std::move(context)); });
}

// One row of a refusal table; nothing expected: the action passes.
struct Refusal {
    std::string label;
    std::string action;
    json::object payload;
    std::string store;
    std::string actor;
    std::optional<Invalid> expected;
};

inline void expectRefusals(std::initializer_list<Refusal> cases)
{
    for (const Refusal& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

}  // namespace test
}  // namespace zel::Hospitality
