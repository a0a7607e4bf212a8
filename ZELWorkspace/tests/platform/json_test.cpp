#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace zel::json {
namespace {

using namespace std::string_literals;

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// The double a number value stands for (whole doubles read back as integers).
double asDouble(const value& v)
{
    if (v.is_int64())
        return static_cast<double>(v.get_int64());
    if (v.is_uint64())
        return static_cast<double>(v.get_uint64());
    return v.get_double();
}

int significantDigits(std::string_view text)
{
    int digits = 0;
    bool started = false;
    for (char c : text) {
        if (c == 'e')
            break;
        if (c >= '1' && c <= '9')
            started = true;
        if (started && c >= '0' && c <= '9')
            ++digits;
    }
    return digits;
}

// Every finite double survives a write and a read bit for bit, and a fractional or huge one is written with
// no more digits than it needs (one digit fewer, correctly rounded, names another double).
TEST(Json, RandomDoublesRoundTripExactlyInShortestForm)
{
    std::mt19937_64 random(20240611);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        double d = std::bit_cast<double>(random());
        if (!std::isfinite(d))
            continue;
        ++checked;
        std::optional<std::string> text = serialize(value(d));
        ASSERT_TRUE(text) << d;
        std::optional<value> back = parse(*text);
        ASSERT_TRUE(back && back->is_number()) << *text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(asDouble(*back)), std::bit_cast<std::uint64_t>(d)) << *text;

        int digits = significantDigits(*text);
        if (digits > 1 && (d != std::trunc(d) || std::fabs(d) >= 1e21)) {
            char shorter[64];
            std::snprintf(shorter, sizeof(shorter), "%.*e", digits - 2, d);
            double other = 0;
            std::from_chars(shorter, shorter + std::strlen(shorter), other);
            ASSERT_NE(other, d) << *text << " could be " << shorter;
        }
    }
    EXPECT_GT(checked, 199000);
}

// Numbers the library's own conversion in this Boost version reads one bit off.
TEST(Json, ReadsDoublesToTheNearestValue)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        double d = std::bit_cast<double>(random() >> 2);  // positive, mostly of ordinary magnitude
        char text[64];
        auto end = std::to_chars(text, text + sizeof(text), d, std::chars_format::scientific, 16).ptr;
        std::optional<value> back = parse(std::string_view(text, end - text));
        double expected = 0;
        std::from_chars(text, end, expected);
        ASSERT_TRUE(back && back->is_double()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get_double()), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

// Prices, quantities and the like: few digits and small exponents, in every way JSON writes them, read to the
// same double as std::from_chars, around 2^53 and ten to the ±22 above all.
TEST(Json, ReadsShortDecimalsToTheNearestValue)
{
    std::mt19937_64 random(53);
    // Ties between two doubles, in plain form, with the neighbours of each.
    std::vector<std::string> literals = {"9007199254740993.0", "9007199254740995.0", "9007199254740994.9",
                                         "9007199254740993.00000000001", "18014398509481986.0", "0.5000000000000000277555756156289135105907917022705078125",
                                         "4503599627370496.5", "4503599627370497.5", "1.00000000000000011102230246251565404236316680908203125"};
    for (const char* text : {"9007199254740992", "9007199254740993", "9007199254740992e1", "9007199254740993e-1",
                             "1e22", "1e23", "1e-22", "1e-23", "-0.0", "0e5", "0.1", "-0.30000000000000004",
                             "1.7976931348623157e308", "5e-324", "123456789012345678901234567890e-30",
                             "0.000000000000000000001234", "18446744073709551615.5", "1844674407370955161.5",
                             "9999999999999999999.0", "0.9999999999999999999", "-999999999999999999.9"})
        literals.push_back(text);
    for (int i = 0; i < 40000; ++i) {
        static constexpr std::uint64_t ranges[] = {100000000, std::uint64_t(1) << 54, 10000000000000000000u};
        const std::uint64_t digits = random() % ranges[i % 3];
        const int exponent = static_cast<int>(random() % 51) - 25;
        std::string text = (random() % 2 ? "-" : "") + std::to_string(digits);
        switch (i / 3 % 3) {
        case 0: text += "e" + std::to_string(exponent); break;
        case 1: text += "E+" + std::to_string(std::abs(exponent)); break;
        default: {
            // A fraction: the point moved into the digits, leading zeros where it moves past them.
            const std::size_t sign = text[0] == '-';
            const std::size_t places = static_cast<std::size_t>(std::abs(exponent)) % 20 + 1;
            std::string number = text.substr(sign);
            if (number.size() <= places)
                number.insert(0, places - number.size() + 1, '0');
            number.insert(number.size() - places, ".");
            text = text.substr(0, sign) + number;
        }
        }
        literals.push_back(text);
    }
    // Plain decimals of up to sixteen digits, where the reader keeps the parser's own division, and the sixteen
    // digits around 2^53, where it does so only below.
    for (const char* text : {"9007199254740.992", "-900719925474099.2", "9007199254740.993", "90071992547409.93",
                             "8999999999999.999", "-0.999999999999999", "0.9999999999999999", "9.999999999999999"})
        literals.push_back(text);
    for (int i = 0; i < 20000; ++i) {
        const std::size_t length = random() % 16 + 1;
        std::string number = std::to_string(random() % 10000000000000000).substr(0, length);
        const std::size_t places = random() % length + 1;
        number.insert(0, places >= number.size() ? places - number.size() + 1 : 0, '0');
        number.insert(number.size() - places, ".");
        literals.push_back((i % 2 ? "-" : "") + number);
    }
    // Prices as the writer leaves them: a double in its shortest form, sixteen or seventeen digits for most,
    // where the reader starts from the parser's own double and confirms it.
    std::uniform_real_distribution<double> price(0.01, 200000.0);
    for (int i = 0; i < 20000; ++i) {
        char shortest[64];
        const double written = i % 2 ? price(random) : -price(random);
        const auto end = std::to_chars(shortest, shortest + sizeof(shortest), written, std::chars_format::fixed).ptr;
        literals.emplace_back(shortest, end);
    }
    for (const std::string& text : literals) {
        std::optional<value> back = parse(text);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_TRUE(back && back->is_number()) << text;
        if (!back->is_double())
            continue;  // an integer literal reads as an integer
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get_double()), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

TEST(Json, RefusesUnreadableText)
{
    const std::string cases[] = {
        "",
        "   ",
        "{} x",
        "[1]]",
        "{\"a\":1,}",
        "[1,]",
        "01",
        "NaN",
        "/* note */ 1",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"a\\ud800b\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",          // overlong "/"
        "\"\xed\xa0\x80\"",      // surrogate encoded in UTF-8
        "{\"\xe2\x82\":1}",      // truncated sequence in a key
        "\"a\nb\"",              // raw control character
        "1e400",
        "-1e400",
        "[1.8e308]",
        nested(maxDepth + 1),
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(parse(text)) << text;
}

TEST(Json, ReadsNumbersWithTheirKinds)
{
    struct Case {
        const char* text;
        value expected;
    };
    const Case cases[] = {
        {"9223372036854775807", value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", value(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", value(std::uint64_t{1} << 63)},
        {"18446744073709551615", value(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", value(0x1p64)},
        {"-9223372036854775809", value(-0x1p63)},
        {"30.0", value(30.0)},
        {"1e2", value(100.0)},
        {"0.1", value(0.1)},
        {"-0.0", value(-0.0)},
        {"1e-400", value(0.0)},
        {"-1e-400", value(-0.0)},
        {"4.9406564584124654e-324", value(std::numeric_limits<double>::denorm_min())},
        {"1.7976931348623157e308", value(std::numeric_limits<double>::max())},
        {" \t\r\n7 \n", value(7)},
    };
    for (const Case& c : cases) {
        std::optional<value> v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->kind(), c.expected.kind()) << c.text;
        EXPECT_TRUE(equal(*v, c.expected)) << c.text;
        if (v->is_double()) {
            EXPECT_EQ(std::signbit(v->get_double()), std::signbit(c.expected.get_double())) << c.text;
        }
    }

    // A literal far longer than any buffer is still read exactly.
    std::string longLiteral = "0." + std::string(400, '0') + "1e401";
    std::optional<value> one = parse(longLiteral);
    ASSERT_TRUE(one && one->is_double());
    EXPECT_EQ(one->get_double(), 1.0);
}

TEST(Json, AcceptsNestingUpToTheLimit)
{
    std::optional<value> deep = parse(nested(maxDepth));
    ASSERT_TRUE(deep);
    EXPECT_EQ(serialize(*deep), nested(maxDepth));
    EXPECT_FALSE(parse("{\"a\":" + nested(maxDepth) + "}"));

    // What cannot be read back is not written either.
    value tooDeep = array{};
    for (std::size_t i = 0; i < maxDepth; ++i) {
        value outer = array{};
        outer.as_array().push_back(std::move(tooDeep));
        tooDeep = std::move(outer);
    }
    EXPECT_FALSE(serialize(tooDeep));
}

TEST(Json, WritesNumbers)
{
    struct Case {
        value v;
        const char* text;
    };
    const Case cases[] = {
        {value(30.0), "30"},
        {value(-2.0), "-2"},
        {value(0.0), "0"},
        {value(-0.0), "-0.0"},
        {value(0.1), "0.1"},
        {value(-1.5), "-1.5"},
        {value(1e-7), "1e-07"},
        {value(0x1p60), "1152921504606846976"},
        {value(-0x1p63), "-9223372036854775808"},
        {value(0x1p63), "9223372036854775808"},
        {value(0x1p64), "18446744073709551616"},
        {value(1e20), "100000000000000000000"},
        {value(1e21), "1e+21"},
        {value(-1.5e300), "-1.5e+300"},
        {value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serialize(c.v), std::optional<std::string>(c.text)) << c.text;
        std::optional<value> back = parse(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_TRUE(equal(*back, c.v)) << c.text;
    }
}

TEST(Json, WritesStringsEscapedOnlyWhereJsonRequires)
{
    std::string raw = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f</script>\xe2\x80\xa8\xc8\x99\xf0\x9f\x98\x80";
    std::string written = "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f</script>\xe2\x80\xa8\xc8\x99\xf0\x9f\x98\x80\"";
    EXPECT_EQ(serialize(value(raw)), written);
    std::optional<value> back = parse(written);
    ASSERT_TRUE(back && back->is_string());
    EXPECT_EQ(std::string_view(back->get_string()), raw);

    // Escapes make the text several times longer than the room first made for it.
    std::string controls(5000, '\x1f');
    std::string escaped;
    for (std::size_t i = 0; i < controls.size(); ++i)
        escaped += "\\u001f";
    EXPECT_EQ(serialize(array{controls, "end"}), "[\"" + escaped + "\",\"end\"]");

    EXPECT_EQ(serialize(object{{"a\nb", array{nullptr, true, false, "x"}}}),
              "{\"a\\nb\":[null,true,false,\"x\"]}");
}

TEST(Json, WritesAsciiTextOfTheSameValue)
{
    struct Case {
        std::string raw;
        std::string written;  // inside the quotes
    };
    const Case cases[] = {
        {"plain q\"b\\ \n\x01 </script>", "plain q\\\"b\\\\ \\n\\u0001 </script>"},
        {"\xc8\x99i \xc8\x9b", "\\u0219i \\u021b"},                          // ș and ț, two bytes each
        {"\xe2\x80\x94\xe2\x80\xa6\xe2\x80\xa8", "\\u2014\\u2026\\u2028"},   // —, … and the line separator
        {"\xf0\x9f\x98\x80!", "\\ud83d\\ude00!"},                            // past U+FFFF: a surrogate pair
        {"\xc2\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\\u0080\\uffff\\udbff\\udfff"},  // the edges of each length
    };
    for (const auto& c : cases) {
        const array reply{c.raw, object{{c.raw, 1}}};
        const auto text = serializeAscii(reply);
        ASSERT_TRUE(text) << c.written;
        EXPECT_EQ(text->view(), "[\"" + c.written + "\",{\"" + c.written + "\":1}]");
        // ASCII without a NUL, as the text says, and a NUL after it, as the web view hands it over.
        EXPECT_TRUE(std::all_of(text->view().begin(), text->view().end(), [](char ch) { return ch > 0 && ch < 0x7f; }));
        EXPECT_TRUE(text->asciiWithoutNul());
        EXPECT_EQ(text->view().data()[text->size()], '\0');
        const auto back = parse(text->view());
        ASSERT_TRUE(back);
        EXPECT_TRUE(equal(*back, reply)) << c.written;
    }

    // Escapes of many characters grow the text far past the room first made for it.
    std::string many;
    std::string escaped;
    for (int i = 0; i < 40000; ++i) {
        many += "\xc8\x99";
        escaped += "\\u0219";
    }
    EXPECT_EQ(serializeAscii(array{many, 2.5})->view(), "[\"" + escaped + "\",2.5]");

    for (const char* bad : {"\xff", "ok\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(serializeAscii(array{"fine", bad})) << bad;
    EXPECT_FALSE(serializeAscii(array{std::numeric_limits<double>::quiet_NaN()}));
}

TEST(Json, RefusesToWriteWhatIsNotJson)
{
    const value cases[] = {
        value(std::numeric_limits<double>::infinity()),
        value(-std::numeric_limits<double>::infinity()),
        value(std::numeric_limits<double>::quiet_NaN()),
        array{1, std::numeric_limits<double>::quiet_NaN()},
        value("\xff"),
        value("ok\xc3"),                 // cut in the middle of a sequence
        value("\xc0\xaf"),              // overlong
        value("\xed\xa0\x80"),          // surrogate
        value("\xf4\x90\x80\x80"),      // past U+10FFFF
        object{{"\xfe", 1}},
        object{{"ok", object{{"k", "\x80"}}}},
    };
    for (const value& v : cases) {
        EXPECT_FALSE(serialize(v));
        EXPECT_FALSE(serializeSorted(v));
    }
}

TEST(Json, KeepsOrSortsKeys)
{
    value v = object{{"b", 1}, {"a", object{{"z", 1}, {"\xc3\xa9", 2}, {"Z", 3}, {"y", array{object{{"d", 1}, {"c", 2}}}}}}};
    EXPECT_EQ(serialize(v), "{\"b\":1,\"a\":{\"z\":1,\"\xc3\xa9\":2,\"Z\":3,\"y\":[{\"d\":1,\"c\":2}]}}");
    EXPECT_EQ(serializeSorted(v), "{\"a\":{\"Z\":3,\"y\":[{\"c\":2,\"d\":1}],\"z\":1,\"\xc3\xa9\":2},\"b\":1}");
}

// A long array of records is written in parts at once; the text must be the one written element by element.
TEST(Json, WritesLongArraysOfRecordsAsOneText)
{
    array records;
    std::string expected = "[";
    std::string expectedSorted = "[";
    std::string expectedAscii = "[";
    for (int i = 0; i < 5000; ++i) {
        object record{{"z", i}, {"a", "r\xc3\xa2nd " + std::to_string(i)}, {"n", array{object{{"y", 0.5 * i}}}}};
        const std::string sep = i ? "," : "";
        expected += sep + *serialize(record);
        expectedSorted += sep + *serializeSorted(record);
        expectedAscii += sep + "{\"z\":" + std::to_string(i) + ",\"a\":\"r\\u00e2nd " + std::to_string(i) +
                         "\",\"n\":" + *serialize(record.at("n")) + "}";
        records.push_back(std::move(record));
    }
    for (auto* text : {&expected, &expectedSorted, &expectedAscii})
        *text += "]";
    const object store{{"sheets", records}};
    EXPECT_EQ(serialize(records), expected);
    EXPECT_EQ(serializeSorted(store), "{\"sheets\":" + expectedSorted + "}");
    const auto ascii = serializeAscii(array{records});
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->view(), "[" + expectedAscii + "]");
    EXPECT_EQ(ascii->view().data()[ascii->size()], '\0');

    // What cannot be written anywhere in the array, in the first part or in the last, refuses the whole text.
    for (const std::size_t at : {std::size_t(3), records.size() - 1}) {
        array bad = records;
        bad[at].as_object()["n"] = std::numeric_limits<double>::infinity();
        EXPECT_FALSE(serialize(bad)) << at;
        bad[at].as_object()["n"] = "\xff";
        EXPECT_FALSE(serializeAscii(array{bad})) << at;
    }
}

// However a text grows (one long run of small values, several long arrays written in parts, a NUL to escape),
// it comes out whole and in order.
TEST(Json, WritesLargeTextsWhole)
{
    array words;
    std::string expectedWords = "[";
    for (int i = 0; i < 400000; ++i) {
        words.emplace_back("w" + std::to_string(i));
        expectedWords += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    }
    expectedWords += "]";
    EXPECT_EQ(serialize(words), expectedWords);
    EXPECT_EQ(serializeAscii(words)->view(), expectedWords);

    auto records = [](int count, const char* tag) {
        array list;
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            object record{{"id", std::string(tag) + std::to_string(i)}, {"n", i}, {"pad", std::string(300, 'p')}};
            text += (i ? "," : "") + *serialize(record);
            list.push_back(std::move(record));
        }
        return std::pair{list, text + "]"};
    };
    auto [first, firstText] = records(6000, "a");
    auto [second, secondText] = records(9000, "b");
    const object store{{"first", first}, {"second", second}, {"tail", std::string("z\0", 2)}};
    const std::string expected = "{\"first\":" + firstText + ",\"second\":" + secondText + ",\"tail\":\"z\\u0000\"}";
    EXPECT_EQ(serialize(store), expected);
    const auto ascii = serializeAscii(array{store});
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->view(), "[" + expected + "]");
    EXPECT_TRUE(ascii->asciiWithoutNul());
    EXPECT_EQ(ascii->view().data()[ascii->size()], '\0');
}

TEST(Json, ComparesAsJsonValues)
{
    const std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        value a;
        value b;
        bool same;
    };
    const Case cases[] = {
        {value(1), value(1.0), true},
        {value(std::uint64_t{1}), value(1.0), true},
        {value(1), value(std::uint64_t{1}), true},
        {value(-1), value(uint64Max), false},
        {value(-1), value(-1.0), true},
        {value(0), value(-0.0), true},
        {value(1), value(1.5), false},
        {value(int64Max), value(0x1p63), false},
        {value(std::uint64_t{1} << 63), value(0x1p63), true},
        {value(uint64Max), value(0x1p64), false},
        {value(std::numeric_limits<std::int64_t>::min()), value(-0x1p63), true},
        {value(std::int64_t{1} << 53), value(0x1p53 + 2), false},
        {value(1e300), value(int64Max), false},
        {value(std::numeric_limits<double>::quiet_NaN()), value(0), false},
        {value(true), value(1), false},
        {value(false), value(0), false},
        {value(nullptr), value(false), false},
        {value(nullptr), value(nullptr), true},
        {value("a"), value("a"), true},
        {value("a"), value("A"), false},
        {array{1, 2}, array{2, 1}, false},
        {array{1, 2}, array{1.0, 2}, true},
        {array{1}, array{1, 1}, false},
        {object{{"a", 1}, {"b", array{true}}}, object{{"b", array{true}}, {"a", 1.0}}, true},
        {object{{"a", 1}}, object{{"a", 1}, {"b", 1}}, false},
        {object{{"a", 1}}, object{{"b", 1}}, false},
        {object{}, array{}, false},
        {value("1"), value(1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equal(c.a, c.b), c.same) << serialize(c.a).value_or("?") << " vs " << serialize(c.b).value_or("?");
        EXPECT_EQ(equal(c.b, c.a), c.same) << serialize(c.b).value_or("?") << " vs " << serialize(c.a).value_or("?");
    }
}

}  // namespace
}  // namespace zel::json
