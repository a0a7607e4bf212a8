// Strict typed reads of register stores and payloads.

#include "common/json_reads.h"
#include "support/json_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel::common {
namespace {

// Whether a number counts as an integer depends on its value, not its spelling: 3.0 and 3e2 read
// as 3 and 300, while 3.5 gives nothing. Booleans, quoted digits, null and arrays are never
// converted.
TEST(RegisterJson, IntegerIsAWholeNumberInsideTheSigned64BitRange)
{
    struct Case {
        std::string_view literal;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"3", 3},
        {"3.0", 3},
        {"-0.0", 0},
        {"3e2", 300},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"3.5", std::nullopt},
        {"9223372036854775808", std::nullopt},   // read as an unsigned integer, above the range
        {"9223372036854775808.0", std::nullopt}, // 2^63 as a double
        {"1e30", std::nullopt},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"\"3\"", std::nullopt},
        {"null", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const Case& c : cases) {
        json::value value = test::parseJson(c.literal);
        EXPECT_EQ(integer(&value), c.expected) << c.literal;
    }
    // A null pointer is a valid argument and reads as no value.
    EXPECT_EQ(integer(nullptr), std::nullopt);
}

TEST(RegisterJson, NumberAndBooleanNeverStandInForEachOther)
{
    json::object o = test::object(R"({"t": true, "one": 1, "half": 0.5, "big": 18446744073709551615, "s": "1"})");
    EXPECT_EQ(number(member(o, "t")), std::nullopt);
    EXPECT_EQ(number(member(o, "s")), std::nullopt);
    EXPECT_EQ(number(member(o, "one")), 1.0);
    EXPECT_EQ(number(member(o, "half")), 0.5);
    // 18446744073709551615 is 2^64 - 1, which a double cannot hold exactly. Both sides round to
    // 2^64, so the comparison is exact here, and number() accepts a value that integer() would
    // refuse.
    EXPECT_EQ(number(member(o, "big")), 18446744073709551615.0);
    EXPECT_TRUE(isTrue(member(o, "t")));
    // Only a real boolean counts as true; a non-zero number does not.
    EXPECT_FALSE(isTrue(member(o, "one")));
    EXPECT_FALSE(isTrue(member(o, "missing")));
}

TEST(RegisterJson, RecordListsTellMissingFromMalformed)
{
    struct Case {
        std::string_view store;
        // The two flags are not opposites: a store without the key is neither readable nor
        // malformed, so a caller has to ask both questions to tell absent from damaged.
        bool readable;   // objectList finds a list
        bool malformed;  // a change must be refused
    };
    const Case cases[] = {
        {R"({})", false, false},
        {R"({"sheets": []})", true, false},
        {R"({"sheets": [{}, {"id": "a"}]})", true, false},
        {R"({"sheets": [{}, 3]})", false, true},
        {R"({"sheets": "text"})", false, true},
        {R"({"sheets": null})", false, true},
        {R"({"sheets": {"0": {}}})", false, true},
    };
    for (const Case& c : cases) {
        json::object store = test::object(c.store);
        // One element that is not an object makes the whole list unreadable: [{}, 3] gives null,
        // not a list of one.
        EXPECT_EQ(objectList(store, "sheets") != nullptr, c.readable) << c.store;
        EXPECT_EQ(malformedList(store, "sheets"), c.malformed) << c.store;
    }
}

TEST(RegisterJson, TextListsAcceptOnlyStrings)
{
    EXPECT_TRUE(isTextList(test::parseJson(R"([])")));
    EXPECT_TRUE(isTextList(test::parseJson(R"(["a", ""])")));
    // A single number among the strings fails the whole list, while an empty list passes.
    EXPECT_FALSE(isTextList(test::parseJson(R"(["a", 1])")));
    EXPECT_FALSE(isTextList(test::parseJson(R"("a")")));
}

}  // namespace
}  // namespace zel::common
