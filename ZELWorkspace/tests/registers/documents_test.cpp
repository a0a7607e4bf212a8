// The document test and the size of Base64 found without decoding.

#include "registers/documents.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

namespace zel::registers {
namespace {

// The size follows from the length and the padding: "QUJDRA==" has two groups of four, so 2 * 3 -
// 2 = 4 bytes. Anything that strict Base64 does not allow gives no size at all, which is different
// from the size 0 of an empty text.
TEST(Documents, Base64SizeIsComputedStrictly)
{
    struct Case {
        std::string_view text;
        std::optional<std::size_t> size;
    };
    // "QU\nJ", "QU J" and "QU-_" have four characters each, so their length is right and only the
    // test of the alphabet can refuse them.
    const Case cases[] = {
        {"", 0},
        {"QQ==", 1},
        {"QUI=", 2},
        {"QUJD", 3},
        {"QUJDRA==", 4},
        {"+/+/", 3},
        {"QQ", std::nullopt},        // padding is required
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"QQ==QUJD", std::nullopt},  // padding inside
        {"QU=D", std::nullopt},
        {"QU\nJ", std::nullopt},     // a line break is not skipped
        {"QU J", std::nullopt},
        {"QU-_", std::nullopt},      // URL-safe alphabet is not standard
        {"QUJ\xC3\xA9", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64DecodedSize(c.text), c.size) << c.text;
}

// Both texts are pasted in without escaping, so a caller must write them as they stand inside a
// JSON string. "QU\\nJD" in a case below is a JSON escape that becomes a real line break once
// parsed.
std::string documentsJson(std::string_view name, std::string_view data)
{
    return R"([{"name": ")" + std::string(name) + R"(", "data": ")" + std::string(data) + R"("}])";
}

// The rule sets differ in two things here: only dataUrlDocuments refuses a name of 201 characters,
// and only workflowAttachments takes data without "data:". With "data:QUJD" even the latter
// refuses, since without a comma the whole text counts as Base64 and ":" is not in the alphabet.
TEST(Documents, DocumentTestByRules)
{
    std::string twoHundred(200, 'n');
    std::string twoHundredOne(201, 'n');
    struct Case {
        std::string value;
        bool dataUrl, finance, workflow;  // accepted under each rule set
    };
    const Case cases[] = {
        {documentsJson("a.pdf", "data:application/pdf;base64,QUJD"), true, true, true},
        {documentsJson("a.pdf", "data:anything at all, even commas,QUJD"), true, true, true},
        {documentsJson("a.pdf", "data:,"), true, true, true},                 // empty file
        {documentsJson(twoHundred, "data:x,QUJD"), true, true, true},
        {documentsJson(twoHundredOne, "data:x,QUJD"), false, true, true},
        {documentsJson("", "data:x,QUJD"), false, false, false},
        {documentsJson(" ", "data:x,QUJD"), true, true, true},                // names are not trimmed
        {documentsJson("a", "QUJD"), false, false, true},                     // no prefix
        {documentsJson("a", "text/plain;base64,QUJD"), false, false, true},   // a prefix without "data:"
        {documentsJson("a", "data:QUJD"), false, false, false},               // no comma: the whole text
        {documentsJson("a", "data:x,QU\\nJD"), false, false, false},          // line break in the Base64
        {documentsJson("a", "data:x,QUJ"), false, false, false},
        {R"([{"name": "a"}])", false, false, false},
        {R"([{"name": 1, "data": "data:x,QUJD"}])", false, false, false},
        {R"([{"name": "a", "data": ["data:x,QUJD"]}])", false, false, false},
        // The first bad document refuses the list.
        {R"([{"name": "a", "data": "data:x,QUJD"}, {"name": "", "data": "data:x,QUJD"}])", false, false, false},
        // Missing, empty or not a list of objects: an empty list, accepted.
        {"[]", true, true, true},
        {"null", true, true, true},
        {R"("data:x,QUJD")", true, true, true},
        {R"([1, {"name": ""}])", true, true, true},
    };
    for (const Case& c : cases) {
        json::value value = test::parseJson(c.value);
        EXPECT_EQ(files(&value, dataUrlDocuments).has_value(), c.dataUrl) << c.value;
        EXPECT_EQ(files(&value, financeDocuments).has_value(), c.finance) << c.value;
        EXPECT_EQ(files(&value, workflowAttachments).has_value(), c.workflow) << c.value;
    }
    // A null pointer stands for a key that was not sent, and is accepted like an empty list.
    EXPECT_TRUE(files(nullptr).has_value());
}

// The test only accepts or refuses; it does not rebuild the documents, so keys it knows nothing
// about, such as "size" and "kind", come back unchanged.
TEST(Documents, ListIsReturnedAsSentWithItsOtherKeys)
{
    json::value value = test::parseJson(R"([{"name": "a", "data": "data:x,QQ==", "size": 1, "kind": "pdf"}])");
    std::optional<json::array> documents = files(&value);
    ASSERT_TRUE(documents);
    EXPECT_TRUE(test::sameJson(*documents, R"([{"name": "a", "data": "data:x,QQ==", "size": 1, "kind": "pdf"}])"));
    json::value notObjects = test::parseJson(R"([1, 2])");
    // A list without objects counts as an empty list, so the result holds a value and may be
    // dereferenced.
    EXPECT_TRUE(test::sameJson(*files(&notObjects), "[]"));
}

TEST(Documents, DecodedSizeLimitIsInclusive)
{
    // 1,747,627 groups of four: 5,242,881 bytes without padding, 5,242,880 with one "=".
    const std::size_t groups = 1'747'627;
    // Both texts carry 6,990,508 Base64 characters and differ only in the last one, so the limit
    // has to be applied to the decoded size and not to the length of the text.
    std::string atLimit = "data:application/octet-stream;base64," + std::string(groups * 4 - 1, 'A') + "=";
    std::string overLimit = "data:application/octet-stream;base64," + std::string(groups * 4, 'A');
    json::value ok = json::array{json::object{{"name", "big.bin"}, {"data", atLimit}}};
    json::value tooBig = json::array{json::object{{"name", "big.bin"}, {"data", overLimit}}};
    EXPECT_TRUE(files(&ok).has_value());
    EXPECT_FALSE(files(&tooBig).has_value());
    EXPECT_FALSE(files(&tooBig, workflowAttachments).has_value());
}

}  // namespace
}  // namespace zel::registers
