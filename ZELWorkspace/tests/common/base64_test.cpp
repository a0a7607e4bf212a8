// Standard Base64 as the account files and the servers' file answers hold it.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::common {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, DecodesOnlyStrictPaddedStandardText) {
    struct Case {
        std::string_view text;
        // No value means the text must be refused; an empty value means it decodes to zero bytes,
        // as the empty text does.
        std::optional<std::string_view> bytes;
    };
    // "+/+/" covers the last two signs of the alphabet: 62, 63, 62, 63 in six bits each regroup to
    // fb ff bf.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", std::nullopt},           // padding left out
        {"Zm8", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zm9v\n", std::nullopt},       // a line break
        {"Zm9v YmFy", std::nullopt},    // a blank inside
        {" Zm9v", std::nullopt},
        {"Zg==Zg==", std::nullopt},     // padding in the middle
        {"Z===", std::nullopt},
        {"====", std::nullopt},
        {"-_-_", std::nullopt},         // the URL alphabet
        {std::string_view("Zm9\0", 4), std::nullopt},  // a NUL byte
    };
    for (const auto& c : cases) {
        const auto decoded = common::base64::decode(c.text);
        if (c.bytes) {
            // Ends the test on a refusal, since the next line dereferences the result.
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

TEST(Base64Test, EncodesWhatItDecodes) {
    std::vector<std::uint8_t> bytes;
    // Bytes grow by one at the end of each pass, so a pass checks exactly length bytes, from none
    // to 33, meeting every remainder of three.
    for (int length = 0; length <= 33; ++length) {
        const auto text = common::base64::encode(bytes);
        // Each started group of three gives four characters: 4 bytes make (4 + 2) / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        EXPECT_EQ(common::base64::decode(text), bytes) << text;
        // The cast wraps at 256: 200, 237, then 274 becomes 18.
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 200));
    }
    EXPECT_EQ(common::base64::encode(bytesOf("foob")), "Zm9vYg==");
}

}  // namespace
}  // namespace zel::common
