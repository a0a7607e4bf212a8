// The byte tests of text: ASCII without NUL, and well-formed UTF-8, wherever in a long text the byte falls.

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::utf8 {
namespace {

TEST(Utf8, AsciiWithoutNulWhereverTheByteFalls)
{
    EXPECT_TRUE(isAsciiWithoutNul(""));
    const std::string plain(100, 'a');
    EXPECT_TRUE(isAsciiWithoutNul(plain));
    EXPECT_TRUE(isAsciiWithoutNul(std::string(70, '\x7f') + "\x01"));
    for (const std::string& odd : {std::string(1, '\0'), std::string("\x80"), std::string("\xff"), std::string("\xc8\x99")})
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text.replace(at, odd.size(), odd);
            EXPECT_FALSE(isAsciiWithoutNul(text)) << at << " " << int(static_cast<unsigned char>(odd[0]));
        }
}

TEST(Utf8, WellFormedWhereverTheSequenceFalls)
{
    const char* wellFormed[] = {"", "\xc8\x99", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "\xc2\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf"};
    const char* malformed[] = {"\xff", "\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "\xf8\x88\x80\x80\x80", "\xe2\x80"};
    const std::string plain(150, 'a');  // past two steps of 64 bytes
    for (std::size_t at = 0; at <= plain.size(); ++at) {
        for (const char* sequence : wellFormed) {
            std::string text = plain;
            text.insert(at, sequence);
            EXPECT_TRUE(isWellFormed(text)) << at;
        }
        for (const char* sequence : malformed) {
            std::string text = plain;
            text.insert(at, sequence);
            EXPECT_FALSE(isWellFormed(text)) << at << " " << int(static_cast<unsigned char>(sequence[0]));
        }
    }
    // A sequence cut by the end of the text.
    EXPECT_FALSE(isWellFormed(plain + "\xf0\x9f\x98"));
}

}  // namespace
}  // namespace zel::utf8
