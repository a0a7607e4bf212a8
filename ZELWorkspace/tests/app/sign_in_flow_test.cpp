// A sign-in through the page's "authentication" message opens the register gates; a sign-out closes them and
// ends the account's CRM session.

#include "app/account_fixtures.h"
#include "app/support/app_fixture.h"
#include "crm/crm_bridge.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

// The count lives in the test and is held by reference, because the client itself is created
// inside the factory and handed to the application. The integer must outlive every client that
// refers to it.
class CountingCrm final : public CrmBridge {
public:
    int& logouts;
    explicit CountingCrm(int& count) : logouts(count) {}
    Task<void> logout() override {
        ++logouts;
        co_return;
    }
};

// The parse result is dereferenced without a check, so the text must be valid JSON.
json::value message(std::string_view text) { return *json::parse(text); }

TEST(SignInFlow, SignInOpensTheGatesAndSignOutClosesThem) {
    testing::AppFixture fixture;
    std::filesystem::create_directories(fixture.dataFolder());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the launch.
    std::ofstream(fixture.dataFolder() / "accounts.json") << test::withKey(
        R"([{"id":"wilena","username":"wilena","displayName":"Wilena","role":"Angajat","salt":"$SALT","passwordHash":"$KEY","iterations":100000}])");
    int logouts = 0;
    // Each call makes a new client, but all add to the same count.
    fixture.factories.crmBridge = [&](const std::optional<Url>&, auto, auto) -> std::shared_ptr<CrmBridge> {
        return std::make_shared<CountingCrm>(logouts);
    };
    auto app = fixture.launch();
    auto& scripts = fixture.ui.webView.scripts;
    scripts.clear();

    // The spaces and the capital letter are deliberate input: " Wilena " must still match the
    // username "wilena".
    json::object login{{"id", "login-1"}, {"identifier", " Wilena "}, {"password", test::recordPassword}, {"remember", false}};
    app->didReceiveScriptMessage("authentication", json::value(login));
    ASSERT_EQ(scripts.size(), 1u);
    // rfind from position 0 tests for a prefix; the rest of the answer is not fixed by this test.
    EXPECT_EQ(scripts[0].rfind(R"(window.zelAuth.resolveResponse(...["login-1",{)", 0), 0u) << scripts[0];
    EXPECT_NE(scripts[0].find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(app->authenticatedAccountId(), "wilena");
    EXPECT_EQ(app->authenticatedAccountName(), "Wilena");

    scripts.clear();
    app->didReceiveScriptMessage("purchaseSheets", message(R"({"id":"s-1","action":"load"})"));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind(R"(window.zelPurchaseSheets.resolveResponse(...["s-1",true,)", 0), 0u);

    app->didReceiveScriptMessage("authentication", message(R"({"logout":true})"));
    EXPECT_FALSE(app->authenticatedAccountId());
    EXPECT_EQ(logouts, 1);
    scripts.clear();
    // The same request that succeeded before the sign-out is now refused with an answer, not
    // dropped, so the page can tell the user to sign in again.
    app->didReceiveScriptMessage("purchaseSheets", message(R"({"id":"s-2","action":"load"})"));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], R"(window.zelPurchaseSheets.resolveResponse(...["s-2",false,{"error":"Sesiunea nu mai este activă. Autentifică-te din nou."}]))");
}

// No account file is written, so the attempt fails. It also ends the session that signIn had
// opened: the id is cleared while the name remains.
TEST(SignInFlow, AFailedAttemptClearsTheAccountButKeepsItsName) {
    testing::AppFixture fixture;
    auto app = fixture.launch();
    app->signIn("ceo", "Temrin");
    app->didReceiveScriptMessage("authentication", message(R"({"id":"login-2","identifier":"nobody","password":"x"})"));
    EXPECT_FALSE(app->authenticatedAccountId());
    EXPECT_EQ(app->authenticatedAccountName(), "Temrin");
    // The scripts were not cleared after launch, so a count of one also requires that launch and
    // signIn evaluated none.
    ASSERT_EQ(fixture.ui.webView.scripts.size(), 1u);
    EXPECT_NE(fixture.ui.webView.scripts[0].find(R"("ok":false)"), std::string::npos);
}

// What the account file's lines quote of it reaches standard error as one line each, with no control
// character: a hand-edited user name can neither end the line nor colour the terminal. Once per run.
TEST(SignInFlow, AccountFileLinesQuoteUserNamesOnOneLine) {
    testing::AppFixture fixture;
    std::filesystem::create_directories(fixture.dataFolder());
    // In a raw string the escapes reach the file as written; parsing the JSON turns them into a
    // real escape character and a real line break in the name.
    std::ofstream(fixture.dataFolder() / "accounts.json") << R"([{"username":"ana\u001b[31m\nȘtefan"}])";
    auto app = fixture.launch();
    ::testing::internal::CaptureStderr();
    // The second attempt is there to show that the line is not repeated.
    for (int attempt = 0; attempt < 2; ++attempt)
        app->didReceiveScriptMessage("authentication", message(R"({"id":"login-3","identifier":"x","password":"y"})"));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    const std::string expected = "ZEL: " + (fixture.dataFolder() / "accounts.json").string() +
                                 ": the account \"ana\\u001b[31m\\nȘtefan\": \"id\" is missing or not a text, so it "
                                 "cannot sign in; the other accounts are not affected.\n";
    EXPECT_NE(lines.find(expected), std::string::npos) << lines;
    // The first and the last occurrence are at the same place, so the line appears exactly once.
    EXPECT_EQ(lines.find(expected), lines.rfind(expected)) << lines;
    EXPECT_EQ(lines.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zel
