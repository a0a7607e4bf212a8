// Record conventions: ids, history, review stamps, the stale-edit test, lookup by id, the size cap and the
// whole-text patterns.

#include "common/ascii_pattern.h"
#include "common/record_ids.h"
#include "registers/record_lookup.h"
#include "registers/register_history.h"
#include "registers/size_cap.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel::registers {
namespace {

TEST(RecordIds, AreUpperCaseVersion4Uuids)
{
    std::string id = common::newRecordId();
    // A fatal check, because the fixed positions 14 and 19 are read below and a shorter id would
    // be indexed past its end.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
    // Index 14 opens the third group, the place of the UUID version digit.
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group. The standard variant fixes its top two bits at 10, which
    // leaves 8, 9, A or B.
    EXPECT_NE(std::string_view("89AB").find(id[19]), std::string_view::npos) << id;
    EXPECT_NE(common::newRecordId(), id);
}

TEST(RegisterHistory, EntryKeepsTheRecordWithoutItsHistory)
{
    json::object record = test::object(R"({"id": "R", "v": 1, "history": [{"action": "created"}]})");
    json::object entry = historyEntry("edited", "ceo", "Ana Pop", "2024-03-10T09:15:30Z");
    // The snapshot is taken before the append and without the history. With it, every entry would
    // nest all the earlier ones and the record would swell with each edit.
    entry["previous"] = withoutHistory(record);
    ASSERT_TRUE(appendHistory(record, std::move(entry)));
    EXPECT_TRUE(test::sameJson(record, R"({"id": "R", "v": 1, "history": [
        {"action": "created"},
        {"action": "edited", "actorId": "ceo", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
         "previous": {"id": "R", "v": 1}}]})"));
}

// An absent history starts a new list, while one that is present but unreadable makes
// appendHistory return false and leave the record as it was, so nothing stored is overwritten.
TEST(RegisterHistory, MissingHistoryStartsAndMalformedHistoryIsKept)
{
    json::object fresh = test::object(R"({"id": "R"})");
    ASSERT_TRUE(appendHistory(fresh, json::object{{"action", "edited"}}));
    EXPECT_TRUE(test::sameJson(fresh, R"({"id": "R", "history": [{"action": "edited"}]})"));

    // One non-object element, here the 7, spoils the whole list, and a stored null counts as
    // malformed rather than as absent.
    for (std::string_view stored : {R"({"history": "lost?"})", R"({"history": [{"action": "a"}, 7]})",
                                    R"({"history": null})"}) {
        json::object record = test::object(stored);
        EXPECT_FALSE(appendHistory(record, json::object{{"action", "edited"}})) << stored;
        EXPECT_TRUE(test::sameJson(record, stored));
    }
}

TEST(RegisterHistory, ReviewStampLeavesOutWhatARegisterDoesNotKeep)
{
    EXPECT_TRUE(test::sameJson(reviewStamp("ceo", "Ana", "ok", "T"),
                               R"({"actorId": "ceo", "actorName": "Ana", "note": "ok", "timestamp": "T"})"));
    // An absent optional drops its key altogether; it is not written as null.
    EXPECT_TRUE(test::sameJson(reviewStamp("ceo", std::nullopt, std::nullopt, "T"),
                               R"({"actorId": "ceo", "timestamp": "T"})"));
}

// Each side is reduced to a text or to nothing, and the edit is stale when the two differ. An
// empty string is still a text, so it does not equal a missing updatedAt.
TEST(RegisterHistory, StaleEditComparesUpdatedAtAsTextOrAbsent)
{
    struct Case {
        std::string_view sent, stored;
        bool stale;
    };
    const Case cases[] = {
        {R"({})", R"({})", false},
        {R"({"updatedAt": "A"})", R"({"updatedAt": "A"})", false},
        {R"({"updatedAt": 5})", R"({})", false},  // a non-string counts as absent
        {R"({})", R"({"updatedAt": "A"})", true},
        {R"({"updatedAt": "A"})", R"({})", true},
        {R"({"updatedAt": "A"})", R"({"updatedAt": "B"})", true},
        {R"({"updatedAt": ""})", R"({})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStaleEdit(test::object(c.sent), test::object(c.stored)), c.stale) << c.sent << c.stored;
}

TEST(RecordLookup, FindsTheFirstRecordWithAStringIdExactly)
{
    json::array records = test::parseJson(R"([{"id": 7}, {"name": "x"}, 3, {"id": "a"}, {"id": "B"},
                                              {"id": "a", "second": true}])")
                              .get_array();
    // The index counts the skipped entries too: the number id, the record without an id and the
    // bare 3 take 0 to 2, so the first "a" is at 3 and its duplicate at 5 is not reached.
    EXPECT_EQ(indexOfRecord(records, "a"), 3u);
    EXPECT_EQ(indexOfRecord(records, "B"), 4u);
    EXPECT_EQ(indexOfRecord(records, "b"), std::nullopt);
    EXPECT_EQ(indexOfRecord(records, "7"), std::nullopt);
    EXPECT_EQ(indexOfRecord(records, " a"), std::nullopt);
    // The id in a payload is trimmed before the lookup, unlike the plain text given to
    // indexOfRecord above, where " a" finds nothing.
    EXPECT_EQ(indexOfPayloadRecord(records, test::object(R"({"id": " a\n"})")), 3u);
    EXPECT_EQ(indexOfPayloadRecord(records, test::object(R"({"id": 7})")), std::nullopt);
}

TEST(AsciiPattern, MatchesTheWholeText)
{
    // The last hyphen stands for itself, as "luvi-murt" and "-9" show; the other two mark ranges.
    constexpr common::AsciiSet accountId("a-z0-9-");
    struct Case {
        std::string_view text;
        bool matches;
    };
    // Lengths 1 and 40 are both inside the limits. The NUL case gives its length of 4 explicitly,
    // since a view built from the bare literal would end at "ce" and match.
    const Case cases[] = {
        {"ceo", true},
        {"luvi-murt", true},
        {"-9", true},
        {std::string_view("abcdefghijabcdefghijabcdefghijabcdefghij"), true},  // 40
        {std::string_view("abcdefghijabcdefghijabcdefghijabcdefghijk"), false},  // 41
        {"", false},
        {"ceo\n", false},
        {"\nceo", false},
        {"Ceo", false},
        {"a_b", false},
        {"a b", false},
        {"ș", false},
        {std::string_view("ce\0o", 4), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::matchesRun(c.text, accountId, 1, 40), c.matches) << c.text;
}

}  // namespace
}  // namespace zel::registers
