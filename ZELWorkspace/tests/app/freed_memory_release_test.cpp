// The memory a large request frees goes back to the system once the program has been idle, whatever the size
// of its reply: a refused change to a large store frees as much as a load of it.

#include "app/support/app_fixture.h"
#include "platform/freed_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zel {
namespace {

TEST(FreedMemoryRelease, ARequestOnALargeStoreSetsTheReleaseEvenWhenItsReplyIsSmall) {
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "a store of 2 MB" : "a small store");
        testing::AppFixture fixture;
        std::filesystem::create_directories(fixture.dataFolder());
        // A store whose view is small: what makes it large is not shown.
        std::ofstream(fixture.dataFolder() / "purchase-sheets.json")
            << R"({"sheets":[],"archive":")" << std::string(large ? 2'000'000 : 1000, 'x') << R"("})";
        auto app = fixture.launch();
        app->signIn("ceo", "Temrin");
        memory::takeLargeWork();  // whatever an earlier test left marked
        fixture.ui.webView.scripts.clear();

        app->didReceiveScriptMessage("purchaseSheets", json::object{{"id", "s-1"}, {"action", "save"},
                                                                    {"payload", {{"sheet", {{"project", ""}}}}}});
        ASSERT_EQ(fixture.ui.webView.scripts.size(), 1u);
        const std::string& reply = fixture.ui.webView.scripts[0];
        EXPECT_LT(reply.size(), 1000u) << "the refusal's reply is small";
        EXPECT_NE(reply.find("[\"s-1\",false,"), std::string::npos) << reply;
        EXPECT_EQ(app->freedMemoryReleaseArmed(), large);
    }
}

}  // namespace
}  // namespace zel
