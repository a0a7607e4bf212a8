// The development reload: a changed page file reloads the page, but never while one of its dialogs is open.

#include "app/support/app_fixture.h"
#include "support/main_loop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

TEST(DevelopmentReload, WaitsForOpenDialogsThenReloadsOnce) {
    testing::AppFixture fixture;
    fixture.arguments = {"--dev-reload"};
    const auto page = fixture.folder / "native" / "index.html";
    std::filesystem::create_directories(page.parent_path());
    std::ofstream(page) << "<p>one</p>";
    bool dialogOpen = true;
    int dialogQuestions = 0;
    fixture.ui.webView.answer = [&](std::string_view script) {
        EXPECT_EQ(script, "Boolean(document.querySelector('dialog[open]'))");
        ++dialogQuestions;
        return ScriptResult{true, dialogOpen, ""};
    };
    auto app = fixture.launch();
    auto& loads = fixture.ui.webView.loadedHtml;
    ASSERT_EQ(loads.size(), 1u);

    // Unchanged file: nothing is asked.
    test::runMainLoopFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(dialogQuestions, 0);

    // Saved twice while a dialog is open: held back.
    std::ofstream(page) << "<p>two</p>";
    std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(2));
    std::ofstream(page) << "<p>three</p>";
    std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(4));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dialogQuestions >= 1; }));
    EXPECT_EQ(loads.size(), 1u);

    dialogOpen = false;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return loads.size() == 2; }));
    EXPECT_EQ(loads.back(), "<p>three</p>");
    const int asked = dialogQuestions;
    test::runMainLoopFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(loads.size(), 2u);  // the later date was recorded: one reload
    EXPECT_EQ(dialogQuestions, asked);
}

// A page file that stays unreadable: one alert at a time, the watcher waits while it is shown, and nothing
// reloads meanwhile (not even from the menu); the first tick after it closes tries again.
TEST(DevelopmentReload, AnUnreadablePageShowsOneAlertAndTheWatcherWaitsForIt) {
    testing::AppFixture fixture;
    fixture.arguments = {"--dev-reload"};
    const auto page = fixture.folder / "native" / "index.html";
    std::filesystem::create_directories(page.parent_path());
    std::ofstream(page) << "<p>one</p>";
    int dialogQuestions = 0;
    fixture.ui.webView.answer = [&](std::string_view) {
        ++dialogQuestions;
        return ScriptResult{true, false, ""};
    };
    auto app = fixture.launch();
    auto& loads = fixture.ui.webView.loadedHtml;
    ASSERT_EQ(loads.size(), 1u);

    std::ofstream(page, std::ios::trunc) << "<p>\xff</p>";  // not UTF-8: the read fails
    std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(2));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !fixture.ui.alerts.empty(); }));
    EXPECT_EQ(fixture.ui.alerts[0], "Interfața ZEL nu a putut fi încărcată|The file is not UTF-8 text.");
    const int askedBeforeAlert = dialogQuestions;

    test::runMainLoopFor(std::chrono::milliseconds(3300));
    app->reloadFromMenu();
    EXPECT_EQ(fixture.ui.alerts.size(), 1u);
    ASSERT_EQ(fixture.ui.openAlerts.size(), 1u);
    EXPECT_EQ(dialogQuestions, askedBeforeAlert);  // the watcher did not even look at the file
    EXPECT_EQ(loads.size(), 1u);

    // Closed while the file is still unreadable: the next tick shows the alert again, once.
    fixture.ui.closeAlert();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fixture.ui.alerts.size() == 2; }));
    test::runMainLoopFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(fixture.ui.alerts.size(), 2u);

    // Mended while the alert is shown: the page loads only once the alert is closed.
    std::ofstream(page, std::ios::trunc) << "<p>two</p>";
    std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(4));
    test::runMainLoopFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(loads.size(), 1u);
    ASSERT_EQ(fixture.ui.openAlerts.size(), 1u);
    fixture.ui.closeAlert();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return loads.size() == 2; }));
    EXPECT_EQ(loads.back(), "<p>two</p>");
    EXPECT_EQ(fixture.ui.alerts.size(), 2u);
}

TEST(DevelopmentReload, NoTimerInServerModesOrTheSelfTest) {
    for (auto mode : {"--server-staging", "--self-test"}) {
        testing::AppFixture fixture;
        fixture.arguments = {"--dev-reload", mode};
        int asked = 0;
        fixture.ui.webView.answer = [&](std::string_view) { ++asked; return ScriptResult{true, false, ""}; };
        auto app = fixture.launch();
        const auto page = fixture.bundle.resources() / "index.html";
        std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) + std::chrono::seconds(5));
        test::runMainLoopFor(std::chrono::milliseconds(1200));
        EXPECT_EQ(asked, 0) << mode;
    }
}

}  // namespace
}  // namespace zel
