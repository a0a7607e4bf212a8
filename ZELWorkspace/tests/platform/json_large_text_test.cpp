// Large texts (a register's store) are read in parts at the same time when read into an arena; the value must
// be the one a reading in one piece gives, whatever the text holds where it is cut.

#include "platform/json.h"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>

#include <functional>
#include <string>

namespace zel::json {
namespace {

constexpr std::size_t large = std::size_t(6) << 20;  // well past the size read in parts

// Comma-separated records, as this program writes them, until the text is large.
std::string records(const std::function<std::string(int)>& record)
{
    std::string text;
    for (int i = 0; text.size() < large; ++i) {
        if (i > 0)
            text += ',';
        text += record(i);
    }
    return text;
}

std::string plainRecord(int i)
{
    return "{\"id\":\"r-" + std::to_string(i) + "\",\"n\":" + std::to_string(i) +
           ",\"price\":0.1,\"notes\":\"rând ș\",\"items\":[{\"name\":\"a\",\"qty\":1},{\"name\":\"b\",\"qty\":2}]}";
}

// The same text read in one piece: an arena only one thread may use is never read in parts.
std::optional<value> readInOnePiece(const std::string& text, boost::json::monotonic_resource& arena)
{
    return parse(text, &arena);
}

TEST(JsonLargeText, ReadsTheSameValueAsInOnePiece)
{
    const std::string body = records(plainRecord);
    const std::string tail = records([](int i) {
        // Look-alikes of the text between records: inside strings, and in deeper arrays of objects that open
        // with the same key.
        return "{\"id\":" + std::to_string(i) + ",\"text\":\"},{\\\"id\\\":\\\"x\\\"},{\",\"sub\":[{\"id\":1},{\"id\":2}]}";
    });
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a store", "{\"members\":[\"galmin\"],\"sequence\":3,\"sheets\":[" + body + "],\"updatedAt\":\"2026-03-04\"}"},
        {"records as the whole text", "[" + body + "]"},
        {"records deeper down, after an array element", "{\"a\":[1,{\"b\":{\"rows\":[" + body + "]}}],\"z\":null}"},
        {"look-alikes of the text between records", "{\"rows\":[" + tail + "]}"},
        {"white space around the array", "{\"rows\":[" + body + "]  \n}"},
        {"an earlier member of the same name", "{\"rows\":[1],\"rows\":[" + body + "]}"},
        {"a later member of the same name", "{\"rows\":[" + body + "],\"rows\":[1,2]}"},
        {"a later duplicate inside an enclosing object", "{\"a\":{\"rows\":[" + body + "],\"x\":1},\"a\":{\"rows\":[]}}"},
        {"escaped keys on the way", "{\"\\u0061\":{\"r\\u006fws\":[" + body + "]}}"},
        {"a later duplicate written escaped", "{\"rows\":[" + body + "],\"r\\u006fws\":[1]}"},
    };
    for (const auto& c : cases) {
        boost::json::monotonic_resource single;
        const auto expected = readInOnePiece(c.text, single);
        ASSERT_TRUE(expected) << c.what;
        Arena arena;
        const auto read = parse(c.text, arena.storage());
        ASSERT_TRUE(read) << c.what;
        EXPECT_TRUE(equal(*read, *expected)) << c.what;
        EXPECT_EQ(serialize(*read), serialize(*expected)) << c.what;  // the records in their order
        const auto fromHeap = parse(c.text);
        ASSERT_TRUE(fromHeap) << c.what;
        EXPECT_TRUE(equal(*fromHeap, *expected)) << c.what;
    }
}

TEST(JsonLargeText, RefusesWhatReadingInOnePieceRefuses)
{
    const std::string body = records(plainRecord);
    const std::size_t middle = body.find("{\"id\"", body.size() / 2);
    const std::size_t nearEnd = body.find("{\"id\"", body.size() - 2000);
    std::string badMiddle = body;
    badMiddle.replace(middle, 6, "{\"id\"}");
    std::string badEnd = body;
    badEnd.replace(nearEnd, 6, "{\"id\"]");
    std::string invalidUtf8 = body;
    invalidUtf8.replace(invalidUtf8.find("rând", body.size() * 3 / 4), 1, "\xff");

    // Nesting counts from the top of the text: a record holding 509 nested arrays reaches 512 inside
    // {"rows":[…]} and 513 inside {"a":{"rows":[…]}}.
    const std::string deep = "{\"id\":" + std::string(509, '[') + std::string(509, ']') + "}";
    const std::string deepBody = body + "," + deep + "," + body;

    // The only text between records past the first part falls inside a string, which the text then closes
    // after the array's bracket: read from that cut on, every part looks like JSON, the whole does not.
    std::string fewRecords;
    for (int i = 0; i < 100; ++i)
        fewRecords += (i ? "," : "") + plainRecord(i);
    const std::string cutInString =
        "{\"rows\":[" + fewRecords + ",\"" + std::string(large, 'p') + "\",\"abc},{\"id\":1}]\"],\"z\":1}";

    const std::string cases[] = {
        cutInString,
        "{\"rows\":[" + badMiddle + "]}",
        "{\"rows\":[" + badEnd + "]}",
        "{\"rows\":[" + invalidUtf8 + "]}",
        "{\"rows\":[" + body + "]",
        "{\"rows\":[" + body + "]}]",
        "{\"rows\":[" + body + "]} x",
        "{\"a\":{\"rows\":[" + deepBody + "]}}",
    };
    for (const auto& text : cases) {
        Arena arena;
        EXPECT_FALSE(parse(text, arena.storage())) << text.substr(0, 20) << "…" << text.substr(text.size() - 20);
    }
    Arena arena;
    EXPECT_TRUE(parse("{\"rows\":[" + deepBody + "]}", arena.storage()));
}

}  // namespace
}  // namespace zel::json
