// Trimming, white-space folding, character counts and Romanian lower-casing.

#include "common/locale_text.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"
#include "support/json_fixtures.h"

#include <gtest/gtest.h>

namespace zel::common {
namespace {

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(TrimmedText, RemovesUnicodeWhiteSpaceAndLineBreaksAtBothEndsOnly)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"  Casa  Verde \n", "Casa  Verde"},
        {"\t\r\nx\v\f", "x"},
        {"\u00A0nbsp\u00A0", "nbsp"},
        {"\u2028line\u2029", "line"},
        {"\u3000ideographic\u3000", "ideographic"},
        {"\u0085next\u1680", "next"},
        {" \n\u00A0\u2028 ", ""},
        // U+200B is not white space: it stays.
        {"\u200Bx", "\u200Bx"},
        {"ș ț", "ș ț"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimmed(c.input), c.expected) << c.input;
}

TEST(TrimmedText, ReadsOnlyStringValuesOfThePayload)
{
    json::object payload = test::object(R"({"name": "  Ana \n", "qty": 3, "flag": true, "none": null})");
    EXPECT_EQ(trimmedText(payload, "name"), "Ana");
    EXPECT_EQ(trimmedText(payload, "qty"), "");
    EXPECT_EQ(trimmedText(payload, "flag"), "");
    EXPECT_EQ(trimmedText(payload, "none"), "");
    EXPECT_EQ(trimmedText(payload, "missing"), "");
}

TEST(TrimmedText, FoldsEveryRunOfWhiteSpaceToOneBlank)
{
    EXPECT_EQ(collapsedWhiteSpace("  Casa \t  Verde\u3000\n\u00A0Nord  "), "Casa Verde Nord");
    EXPECT_EQ(collapsedWhiteSpace("\n \u2028"), "");
    EXPECT_EQ(collapsedWhiteSpace("Ștefan"), "Ștefan");
}

TEST(TextLength, CountsUserPerceivedCharacters)
{
    struct Case {
        std::string input;
        std::size_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                      // CR LF is one character
        {"ăîșț", 4},                        // precomposed letters, two bytes each
        {repeated("e\u0301", 200), 200},    // letter + combining accent
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined by ZWJ
        {"\U0001F1F7\U0001F1F4", 1},        // a flag: two regional indicators
        {"\U0001F44D\U0001F3FD!", 2},       // thumbs up with a skin tone, then "!"
    };
    for (const Case& c : cases)
        EXPECT_EQ(characterCount(c.input), c.expected) << c.input;
}

TEST(TextLength, LimitAcceptsExactlyMaxCharacters)
{
    EXPECT_TRUE(withinLength(repeated("e\u0301", 200), 200));
    EXPECT_FALSE(withinLength(repeated("e\u0301", 201), 200));
    EXPECT_TRUE(withinLength(std::string(200, 'a'), 200));
    EXPECT_FALSE(withinLength(std::string(201, 'a'), 200));
    EXPECT_TRUE(withinLength(repeated("\U0001F1F7\U0001F1F4", 20), 20));
    EXPECT_FALSE(withinLength(repeated("\U0001F1F7\U0001F1F4", 21), 20));
}

TEST(LocaleText, LowerCasesRomanianLettersWithDiacritics)
{
    EXPECT_EQ(lowerCased("ÎNCĂPERE ȘI ȚARĂ Â", "ro_RO"), "încăpere și țară â");
    // The cedilla forms are other letters; they are lower-cased as themselves, not folded to comma below.
    EXPECT_EQ(lowerCased("ŞŢ", "ro_RO"), "şţ");
    EXPECT_EQ(lowerCased("Proiect 12", "ro_RO"), "proiect 12");
}

}  // namespace
}  // namespace zel::common
