// "diagnostics": a script error of the page reaches standard error on one line, its control characters escaped
// and its length capped.

#include "app/diagnostics_line.h"
#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zel {
namespace {

using namespace std::string_literals;

TEST(Diagnostics, WritesTheErrorTextOnOneLine) {
    struct Case {
        const char* name;
        std::string error;
        std::string line;
    } cases[] = {
        {"plain", "TypeError: x is undefined", "ZEL JavaScript: TypeError: x is undefined\n"},
        {"NUL inside", "before\0after"s, "ZEL JavaScript: before\\u0000after\n"},
        {"NUL first and last", "\0mid\0"s, "ZEL JavaScript: \\u0000mid\\u0000\n"},
        {"diacritics and punctuation", "Eroare în „Listă” — ș, ț…", "ZEL JavaScript: Eroare în „Listă” — ș, ț…\n"},
        {"empty", "", "ZEL JavaScript: \n"},
        {"a forged second line", "x\nZEL message finance: FORGED LINE", "ZEL JavaScript: x\\nZEL message finance: FORGED LINE\n"},
        {"carriage return and tab", "a\rb\tc", "ZEL JavaScript: a\\rb\\tc\n"},
        {"terminal escape sequence", "\x1b]0;titlu\x07\x1b[2J", "ZEL JavaScript: \\u001b]0;titlu\\u0007\\u001b[2J\n"},
        {"DEL and other C0", "\x7f\x01\x1f", "ZEL JavaScript: \\u007f\\u0001\\u001f\n"},
        {"C1 controls (NEL, CSI)", "a\u0085b\u009b31m", "ZEL JavaScript: a\\u0085b\\u009b31m\n"},
        {"the characters beside C1 stay", "\u00a0\u00ae\u2028", "ZEL JavaScript: \u00a0\u00ae\u2028\n"},
        {"a stray byte a terminal reads as CSI", "a\x9b" "31m", "ZEL JavaScript: a\\u009b31m\n"},
    };
    testing::AppFixture fixture;
    auto app = fixture.launch();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        app->didReceiveScriptMessage("diagnostics", json::value(json::object{{"error", row.error}}));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
    }
    EXPECT_FALSE(fixture.ui.exitStatus);  // outside the self-test the run goes on
}

// A text of megabytes is cut to the cap at a character's boundary, saying how much was left out; escapes count
// as the bytes they are written with, and one is never split.
TEST(Diagnostics, CapsTheTextAndSaysHowMuchWasCut) {
    const std::size_t cap = app::largestDiagnosticsText;
    struct Case {
        const char* name;
        std::string error;
        std::string kept;
        std::size_t cut;
    };
    const std::string huge(10 * 1024 * 1024, 'a');
    const std::string twoByte = std::string(cap - 1, 'a') + "ș" + "tail";  // "ș" would end one byte past the cap
    const std::string escaped = std::string(cap - 2, 'a') + "\n" + "b";  // "\\n" ends at the cap
    const std::string splitEscape = std::string(cap - 1, 'a') + "\x1b";  // "\\u001b" would not fit whole
    const Case cases[] = {
        {"exactly the cap", std::string(cap, 'a'), std::string(cap, 'a'), 0},
        {"ten megabytes", huge, std::string(cap, 'a'), huge.size() - cap},
        {"a character across the cap", twoByte, std::string(cap - 1, 'a'), 2 + 4},
        {"an escape up to the cap", escaped, std::string(cap - 2, 'a') + "\\n", 1},
        {"an escape across the cap", splitEscape, std::string(cap - 1, 'a'), 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string line = app::diagnosticsLine(row.error);
        std::string expected = "ZEL JavaScript: " + row.kept;
        if (row.cut) expected += "… [" + std::to_string(row.cut) + " bytes cut]";
        EXPECT_EQ(line, expected + "\n");
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

}  // namespace
}  // namespace zel
