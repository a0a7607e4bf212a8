// A JSON text handed to the web engine: as one string variant over its own buffer, or, when large, in slices
// cut between characters.

#include "platform/text_variant.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// A refused text comes back as a null variant rather than an error, so null is the only thing a
// caller has to test for. Malformed UTF-8 and a NUL inside the text are both refused.
TEST(TextVariant, TakesUtf8WithoutNulAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool taken;
    };
    // The NUL case gives its length, 5, because a string built from the literal alone would end at
    // the NUL.
    const Case cases[] = {{"[\"ș—\"]", true}, {"[1,2]", true}, {"[\"\xff\"]", false}, {std::string("[\"\0\"]", 5), false}};
    for (const Case& c : cases) {
        GVariant* variant = stringVariant(json::Text(c.text));
        EXPECT_EQ(variant != nullptr, c.taken) << c.text;
        if (!variant) continue;
        // A new variant has a floating reference; sinking it makes it owned, so the unref below
        // releases it.
        g_variant_ref_sink(variant);
        EXPECT_EQ(std::string(g_variant_get_string(variant, nullptr)), c.text);
        g_variant_unref(variant);
    }
}

TEST(TextVariant, LargeTextsAreCutBetweenCharacters) {
    EXPECT_EQ(sliceEnds("[1]"), std::vector<std::size_t>{3});
    // The pattern is 2 + 2 + 3 = 7 bytes long, so cuts at round sizes tend to fall inside a
    // character.
    std::string large;
    while (large.size() < slicedFrom + 3 * sliceBytes) large += "ab\xc8\x99\xe2\x80\x94";  // ș and — across the cuts
    const std::vector<std::size_t> ends = sliceEnds(large);
    ASSERT_GE(ends.size(), 4u);
    EXPECT_EQ(ends.back(), large.size());
    std::size_t start = 0;
    std::string joined;
    for (const std::size_t end : ends) {
        ASSERT_GT(end, start);
        EXPECT_LE(end - start, sliceBytes);
        // A byte of the form 10xxxxxx continues a character, so no slice may start with one.
        if (end < large.size()) EXPECT_NE(static_cast<unsigned char>(large[end]) & 0xC0, 0x80) << end;
        const json::Text slice = json::Text(large).slice(start, end - start);
        GVariant* variant = stringVariant(json::Text(slice.view()));
        ASSERT_TRUE(variant) << start;  // each slice is UTF-8 on its own
        g_variant_unref(g_variant_ref_sink(variant));
        joined += slice.view();
        start = end;
    }
    EXPECT_EQ(joined, large);
}

TEST(TextVariant, AsciiTextOfTheWriterKeepsSayingSoInSlices) {
    const auto text = json::serializeAscii(json::array{"rând ș", 1});
    ASSERT_TRUE(text && text->asciiWithoutNul());
    EXPECT_TRUE(text->slice(1, 5).asciiWithoutNul());
    EXPECT_EQ(text->slice(1, 5).view(), text->view().substr(1, 5));
    // The mark comes from the writer, not from the bytes: this text is ASCII too, yet its slice
    // does not claim it.
    EXPECT_FALSE(json::Text("[1]").slice(0, 2).asciiWithoutNul());
}

}  // namespace
}  // namespace zel
