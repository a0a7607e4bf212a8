// Register requests served off the main thread: the main loop goes on while one is served, and every message that
// comes meanwhile waits its turn, so requests and answers keep the order they would have on the spot.

#include "app/support/app_fixture.h"
#include "support/main_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zel {
namespace {

// The request id and "ok" of a recorded answer, and the answer's text.
struct Answer {
    std::string id;
    bool ok;
    std::string text;
};

std::vector<Answer> answers(const std::vector<std::string>& scripts) {
    std::vector<Answer> found;
    for (const auto& script : scripts) {
        const auto open = script.find("(...");
        auto reply = json::parse(std::string_view(script).substr(open + 4, script.size() - open - 5));
        if (!reply || !reply->is_array() || reply->as_array().size() < 2) continue;
        found.push_back({std::string(reply->as_array()[0].as_string()), reply->as_array()[1].as_bool(), script});
    }
    return found;
}

// A purchase-sheets store past a megabyte, which is served off the main thread.
void writeLargeStore(const std::filesystem::path& folder) {
    json::array sheets;
    for (int i = 0; i < 2500; ++i)
        sheets.push_back(json::object{{"id", "S-" + std::to_string(i)}, {"project", "Vila Nord"},
                                      {"notes", std::string(500, 'n')}, {"items", json::array()}});
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "purchase-sheets.json") << *json::serialize(json::object{{"sheets", sheets}});
}

TEST(BackgroundRoad, MessagesWaitTheirTurnAndAnswersKeepTheirOrder) {
    testing::AppFixture fixture;
    writeLargeStore(fixture.dataFolder());
    auto app = fixture.launch();
    app->signIn("ceo", "Temrin");
    app->serveRegistersInBackground();
    auto& scripts = fixture.ui.webView.scripts;
    scripts.clear();

    // A small store is answered on the spot.
    app->didReceiveScriptMessage("finance", json::object{{"id", "r-0"}, {"action", "load"}});
    ASSERT_EQ(answers(scripts).size(), 1u);
    scripts.clear();

    auto post = [&](std::string_view handler, json::object body) { app->didReceiveScriptMessage(handler, std::move(body)); };
    post("purchaseSheets", {{"id", "r-1"}, {"action", "syncMembers"}, {"payload", {{"members", json::array{"galmin"}}}}});
    // Answered from the main loop only: nothing yet, and the next messages wait behind it.
    EXPECT_TRUE(scripts.empty());
    post("purchaseSheets", {{"id", "r-2"}, {"action", "load"}});
    post("finance", {{"id", "r-3"}, {"action", "load"}});
    post("authentication", {{"logout", true}});  // the requests before it were taken with the account signed in
    post("purchaseSheets", {{"id", "r-4"}, {"action", "load"}});
    EXPECT_TRUE(scripts.empty());
    EXPECT_TRUE(app->authenticatedAccountId());

    ASSERT_TRUE(test::runMainLoopUntil([&] { return answers(scripts).size() >= 4; }));
    test::runMainLoopFor(std::chrono::milliseconds(50));
    const auto found = answers(scripts);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].id, "r-1");
    EXPECT_TRUE(found[0].ok);
    EXPECT_EQ(found[1].id, "r-2");
    EXPECT_TRUE(found[1].ok);
    EXPECT_NE(found[1].text.find(R"("members":["galmin"])"), std::string::npos);  // the change before it is seen
    EXPECT_NE(found[1].text.find(R"("id":"S-2499")"), std::string::npos);
    EXPECT_EQ(found[2].id, "r-3");
    EXPECT_TRUE(found[2].ok);
    EXPECT_EQ(found[3].id, "r-4");  // after the sign-out, refused as on the spot
    EXPECT_FALSE(found[3].ok);
    EXPECT_FALSE(app->authenticatedAccountId());
}

}  // namespace
}  // namespace zel
