// "diagnostics": a script error of the page reaches standard error whole, on one line.

#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

using namespace std::string_literals;

TEST(Diagnostics, WritesTheWholeErrorText) {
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

}  // namespace
}  // namespace zel
