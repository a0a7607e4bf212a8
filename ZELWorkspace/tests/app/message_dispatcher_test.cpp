// Routing of page messages by name and mode, the local handlers' gates, and the reply step.

#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zel {
namespace {

using testing::AppFixture;

// The result of the parse is dereferenced unchecked, so the text must be valid JSON.
json::value body(std::string_view text) { return *json::parse(text); }

// Filled through a reference held by the factory below, so a test declares it before the app and
// thereby keeps it alive longer.
struct Routed {
    int server = 0;  // messages that reached the server road: it asks for the server client first
};

// The server road gets no client here, so it answers nothing; the CRM road, with nobody signed in, answers
// that the CRM is not configured.
std::unique_ptr<AppDelegate> launchWithRoads(AppFixture& fixture, Routed& routed) {
    // Has to be in place before launch(). Returning no client keeps the test off the network,
    // while the count still shows that the message took this road.
    fixture.factories.remoteWorkspace = [&routed](auto&&...) -> std::shared_ptr<RemoteWorkspace> {
        ++routed.server;
        return nullptr;
    };
    auto app = fixture.launch();
    // Launching may run scripts of its own; after this the list holds just what the messages
    // cause.
    fixture.ui.webView.scripts.clear();
    return app;
}

// CRM replies are recognised by the name of their page object anywhere in the script.
int crmAnswers(const AppFixture& fixture) {
    return static_cast<int>(std::count_if(fixture.ui.webView.scripts.begin(), fixture.ui.webView.scripts.end(),
                                          [](const std::string& script) { return script.find("zelCrm") != std::string::npos; }));
}

// One message body serves every name, so the route can depend on nothing but the name and the
// mode. In staging even preferences and diagnostics go to the server; with a live server address
// those two and appUpdates stay local; with no server configured, workspace goes nowhere.
TEST(Dispatcher, RoutesByModeAndName) {
    struct Case { std::vector<std::string> arguments; std::string deployment; std::string name; bool toServer; };
    // With a server address the server road asks for its client, which is how it is seen here.
    const std::string live = R"({"dataMode":"server","apiBaseURL":"https://workspace-test.zel.ro"})";
    const Case cases[] = {
        {{"--server-staging"}, "{}", "preferences", true},
        {{"--server-staging"}, "{}", "diagnostics", true},
        {{"--server-staging"}, "{}", "purchaseSheets", true},
        {{}, live, "preferences", false},
        {{}, live, "appUpdates", false},
        {{}, live, "diagnostics", false},
        {{}, live, "attachmentOpen", true},
        {{}, live, "workspace", true},
        {{}, "{}", "workspace", false},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, because arguments and deployment are set before launch and
        // the count must start at zero.
        AppFixture fixture;
        fixture.arguments = c.arguments;
        fixture.writeDeployment(c.deployment);
        Routed routed;
        auto app = launchWithRoads(fixture, routed);
        app->didReceiveScriptMessage(c.name, body(R"({"id":"w-1","module":"projects","action":"list"})"));
        // The count runs from launch, so the local cases with a server address also show that
        // launching by itself asks for no client.
        EXPECT_EQ(routed.server, c.toServer ? 1 : 0) << c.name << " " << c.deployment;
        EXPECT_EQ(crmAnswers(fixture), 0);
        EXPECT_TRUE(fixture.ui.webView.scripts.empty()) << c.name;  // none of these answers here
    }
}

// Covers the four combinations of deployment and staging flag. The reply says that the CRM is not
// configured, which can come from the CRM road alone, and the server count stays at zero.
TEST(Dispatcher, CrmGoesToTheCrmRoadInEveryMode) {
    for (auto deployment : {"{}", R"({"dataMode":"server"})"}) {
        for (bool staging : {false, true}) {
            AppFixture fixture;
            if (staging) fixture.arguments = {"--server-staging"};
            fixture.writeDeployment(deployment);
            Routed routed;
            auto app = launchWithRoads(fixture, routed);
            app->didReceiveScriptMessage("crm", body(R"({"id":"crm-1","action":"lists","account":"ceo"})"));
            ASSERT_EQ(crmAnswers(fixture), 1);
            EXPECT_NE(fixture.ui.webView.scripts[0].find("CRM-ul nu este configurat în această instalare."), std::string::npos);
            EXPECT_EQ(routed.server, 0);
        }
    }
}

// Nobody signs in here. A refusal has to keep the argument list its page function expects: an
// empty object, an object with an error text, an empty list for account creation, or no third
// value at all for profileSave.
TEST(Dispatcher, GatesBeforeSignInAnswerAsTheirPageObjectExpects) {
    // Spliced into the expected scripts as it stands, since the error is an object in the reply
    // and not a quoted string.
    const std::string session = R"({"error":"Sesiunea nu mai este activă. Autentifică-te din nou."})";
    struct Case { std::string name; std::string message; std::string reply; };
    // An empty reply means that no script may run at all. A refusal is sent under the id of its
    // request, so a message whose id is missing or is a number, like 7, has nothing to be answered
    // under.
    const Case cases[] = {
        {"finance", R"({"id":"f-1","action":"load"})", R"(window.zelFinance.resolveResponse(...["f-1",false,{}]))"},
        {"legalAudit", R"({"id":"l-1","action":"load"})", R"(window.zelLegalAudit.resolveResponse(...["l-1",false,{}]))"},
        {"projectRegistry", R"({"id":"p-1","action":"load"})",
         R"(window.zelProjectRegistry.resolveResponse(...["p-1",false,{}]))"},
        {"purchaseSheets", R"({"id":"s-1","action":"load"})",
         "window.zelPurchaseSheets.resolveResponse(...[\"s-1\",false," + session + "])"},
        {"hotelDashboard", R"({"id":"h-1"})",  // no action either: the sign-in gate answers first
         "window.zelHotelDashboard.resolveResponse(...[\"h-1\",false," + session + "])"},
        {"legalDocuments", R"({"id":"d-1","action":"load"})",
         "window.zelLegalDocuments.resolveResponse(...[\"d-1\",false," + session + "])"},
        {"manualSave", R"({"id":"m-1","content":{}})", R"(window.zelManualStore.resolveResponse(...["m-1",false,{}]))"},
        {"profileSave", R"({"id":"profile-1","profile":{}})", R"(window.zelProfileStore.resolveResponse(...["profile-1",false]))"},
        {"accountCreate", R"({"id":"account-1","account":{}})", R"(window.zelAccountCreated(...["account-1",false,[]]))"},
        // Without a text id nothing is answered, signed in or not.
        {"finance", R"({"action":"load"})", ""},
        {"purchaseSheets", R"({"id":7,"action":"load"})", ""},
        {"accountCreate", R"({"account":{}})", ""},
        // Messages that never answer.
        {"attachmentOpen", R"({"id":"a","name":"x.txt","data":"eA=="})", ""},
        {"workspace", R"({"id":"w","module":"m","action":"a"})", ""},
        {"nonexistent", R"({"id":"x","action":"load"})", ""},
    };
    for (const auto& c : cases) {
        AppFixture fixture;
        Routed routed;
        auto app = launchWithRoads(fixture, routed);
        app->didReceiveScriptMessage(c.name, body(c.message));
        if (c.reply.empty()) {
            EXPECT_TRUE(fixture.ui.webView.scripts.empty()) << c.name << " " << c.message;
        } else {
            // Stops the test on a wrong count, because the next line reads the first script.
            ASSERT_EQ(fixture.ui.webView.scripts.size(), 1u) << c.name;
            EXPECT_EQ(fixture.ui.webView.scripts[0], c.reply);
        }
    }
}

// Three separate runs: an ordinary one, a self-test and one with two accounts in turn. Each has
// its own fixture, so no sign-in or file carries over.
TEST(Dispatcher, SignedInGatesAndSelfTestRefusals) {
    const std::string session = R"({"error":"Sesiunea nu mai este activă. Autentifică-te din nou."})";
    {
        AppFixture fixture;
        Routed routed;
        auto app = launchWithRoads(fixture, routed);
        app->signIn("ceo", "Temrin");
        // Gets the same session error as a message sent before sign-in, even though an account is
        // signed in.
        app->didReceiveScriptMessage("purchaseSheets", body(R"({"id":"s-1"})"));  // no action: refused
        app->didReceiveScriptMessage("purchaseSheets", body(R"({"id":"s-2","action":"load"})"));
        ASSERT_EQ(fixture.ui.webView.scripts.size(), 2u);
        EXPECT_EQ(fixture.ui.webView.scripts[0], "window.zelPurchaseSheets.resolveResponse(...[\"s-1\",false," + session + "])");
        // rfind with position 0 tests for a prefix: success and the id are fixed, while the
        // register content that follows is left open.
        EXPECT_EQ(fixture.ui.webView.scripts[1].rfind(R"(window.zelPurchaseSheets.resolveResponse(...["s-2",true,)", 0), 0u);
    }
    {
        AppFixture fixture;  // the self-test refuses every register message, whoever is signed in, and reads nothing
        fixture.arguments = {"--self-test"};
        std::filesystem::create_directories(fixture.dataFolder());
        // A readable register is put in place before launch, so a self-test that did read it would
        // have something to return instead of the refusal. The temporary stream is closed at the
        // end of this statement.
        std::ofstream(fixture.dataFolder() / "purchase-sheets.json") << R"({"sheets":[]})";
        Routed routed;
        auto app = launchWithRoads(fixture, routed);
        app->signIn("ceo", "Temrin");
        app->didReceiveScriptMessage("purchaseSheets", body(R"({"id":"s-1","action":"load"})"));
        app->didReceiveScriptMessage("projectRegistry", body(R"({"id":"p-1","action":"load"})"));
        app->didReceiveScriptMessage("preferences", body(R"({"theme":"light"})"));
        // Three messages but two replies: preferences answers nothing, and the check on the
        // defaults below shows that the theme was not stored either.
        ASSERT_EQ(fixture.ui.webView.scripts.size(), 2u);
        EXPECT_EQ(fixture.ui.webView.scripts[0], "window.zelPurchaseSheets.resolveResponse(...[\"s-1\",false," + session + "])");
        EXPECT_EQ(fixture.ui.webView.scripts[1], R"(window.zelProjectRegistry.resolveResponse(...["p-1",false,{}]))");
        EXPECT_TRUE(fixture.defaults.values.empty());
    }
    {
        AppFixture fixture;  // account creation needs an administrator
        Routed routed;
        auto app = launchWithRoads(fixture, routed);
        // Both accounts send this same message, so the difference in the replies comes from who is
        // signed in. The second attempt also shows that the refused one did not take the id or the
        // username.
        const auto creation = body(R"({"id":"account-1","account":{"id":"pemo","username":"pemo.test","name":"Pemo","password":"o parolă lungă"}})");
        app->signIn("wilena", "Wilena");
        app->didReceiveScriptMessage("accountCreate", creation);
        app->signIn("cofounder", "Cofondator");
        app->didReceiveScriptMessage("accountCreate", creation);
        ASSERT_EQ(fixture.ui.webView.scripts.size(), 2u);
        EXPECT_EQ(fixture.ui.webView.scripts[0], R"(window.zelAccountCreated(...["account-1",false,[]]))");
        // The list for the page carries the id and the name; the username and the password from
        // the request are not sent back.
        EXPECT_EQ(fixture.ui.webView.scripts[1], R"(window.zelAccountCreated(...["account-1",true,[{"id":"pemo","name":"Pemo"}]]))");
    }
}

// Without an object there is no id to answer under, so lists, plain text and an absent body are
// dropped silently, on the CRM road too.
TEST(Dispatcher, BodiesThatAreNotObjectsAreIgnored) {
    AppFixture fixture;
    Routed routed;
    auto app = launchWithRoads(fixture, routed);
    app->didReceiveScriptMessage("purchaseSheets", body(R"(["s-1",false])"));
    app->didReceiveScriptMessage("purchaseSheets", body(R"("text")"));
    app->didReceiveScriptMessage("purchaseSheets", std::nullopt);  // unreadable, e.g. nested too deep
    app->didReceiveScriptMessage("crm", body("[]"));
    EXPECT_TRUE(fixture.ui.webView.scripts.empty());
}

// Writes down each call in order in a list owned by the test. The delegate owns this object, so
// the list must be declared before the app to outlive it.
class RecordingUpdates final : public ScheduledAppUpdates {
public:
    std::vector<std::string>& calls;
    explicit RecordingUpdates(std::vector<std::string>& c) : calls(c) {}
    void start() override { calls.push_back("start"); }
    void publish() override { calls.push_back("publish"); }
    void checkNow() override { calls.push_back("checkNow"); }
    void openDownload() override { calls.push_back("openDownload"); }
    void startUpdate() override { calls.push_back("startUpdate"); }
    void cancelUpdate() override { calls.push_back("cancelUpdate"); }
};

TEST(Dispatcher, AppUpdatesDriveTheUpdater) {
    AppFixture fixture;
    fixture.writeDeployment(R"({"updates":{"enabled":true}})");
    std::vector<std::string> calls;
    // Keeps the callback that the delegate hands to its updater, so that the test can later report
    // a status in the updater's place.
    UpdateStatusCallback forward;
    fixture.factories.scheduledUpdates = [&](const json::object& configuration, const std::string& version,
                                             UserDefaults&, UpdateStatusCallback onStatus) {
        // The updater receives the "updates" object itself, not the whole deployment file around
        // it.
        EXPECT_EQ(configuration.at("enabled"), true);
        EXPECT_EQ(version, "0.1.0");
        forward = std::move(onStatus);
        return std::make_unique<RecordingUpdates>(calls);
    };
    auto app = fixture.launch();
    // Launching starts the updater once, before any message arrives.
    EXPECT_EQ(calls, std::vector<std::string>{"start"});
    // The first five are the known actions. Names are matched exactly, so "Check" with a capital
    // is ignored just like "other", and so is the number sent after the loop.
    for (auto action : {"check", "status", "download", "install", "cancel", "Check", "other"}) {
        app->didReceiveScriptMessage("appUpdates", json::object{{"action", action}});
    }
    app->didReceiveScriptMessage("appUpdates", json::object{{"action", 1}});
    // A page that has finished loading knows no status yet; this is what causes the second
    // "publish", the last entry of the expected list.
    app->didFinishNavigation();
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "checkNow", "publish", "openDownload", "startUpdate",
                                               "cancelUpdate", "publish"}));

    fixture.ui.webView.scripts.clear();
    // A status from the updater reaches the page as a DOM event whose detail is the status object,
    // not as a reply to a message.
    forward(json::object{{"stage", "idle"}});
    ASSERT_EQ(fixture.ui.webView.scripts.size(), 1u);
    EXPECT_EQ(fixture.ui.webView.scripts[0],
              R"(window.dispatchEvent(new CustomEvent('zel:updates',{detail:{"stage":"idle"}})))");
}

// Three separate reasons for having no updater: staging, even with updates enabled; a deployment
// without the setting; and a setting that is true instead of an object.
TEST(Dispatcher, NoUpdaterInServerStagingOrWithoutSettings) {
    for (auto [staging, deployment] : {std::pair{true, R"({"updates":{"enabled":true}})"}, std::pair{false, "{}"},
                                       std::pair{false, R"({"updates":true})"}}) {
        AppFixture fixture;
        if (staging) fixture.arguments = {"--server-staging"};
        fixture.writeDeployment(deployment);
        bool built = false;
        // Returns nothing, because being called at all is already the failure; the flag records
        // it.
        fixture.factories.scheduledUpdates = [&](auto&&...) -> std::unique_ptr<ScheduledAppUpdates> {
            built = true;
            return nullptr;
        };
        auto app = fixture.launch();
        EXPECT_FALSE(built) << deployment;
        // Has no check of its own: the point is that the message passes without a crash when no
        // updater exists.
        app->didReceiveScriptMessage("appUpdates", json::object{{"action", "check"}});  // nothing to drive
    }
}

// sendReply() is called directly, as these values are hard to bring about through a page message.
TEST(Dispatcher, ReplyThatCannotBeWrittenIsNotSent) {
    AppFixture fixture;
    auto app = fixture.launch();
    fixture.ui.webView.scripts.clear();
    // JSON has no form for NaN, and the byte ff in the next reply is not valid UTF-8. In both
    // cases the whole reply is dropped, so the page gets no half-written script.
    app->sendReply({"x", true, json::object{{"n", std::nan("")}}}, "window.zelFinance.resolveResponse");
    app->sendReply({"x", true, json::object{{"s", "\xff"}}}, "window.zelFinance.resolveResponse");
    EXPECT_TRUE(fixture.ui.webView.scripts.empty());
    // Both the closing tag and the line separator U+2028 can be written, and they reach the script
    // unchanged: the reply is the plain JSON text with no further escaping.
    app->sendReply({"x", true, json::object{{"t", "</script>\u2028"}}}, "window.zelFinance.resolveResponse");
    ASSERT_EQ(fixture.ui.webView.scripts.size(), 1u);
    EXPECT_EQ(fixture.ui.webView.scripts[0],
              "window.zelFinance.resolveResponse(...[\"x\",true,{\"t\":\"</script>\u2028\"}])");
}

// The app is launched before stderr is captured, so anything printed at launch stays out of the
// comparison.
TEST(Dispatcher, DiagnosticsWriteALineAndEndTheSelfTest) {
    AppFixture fixture;
    fixture.arguments = {"--self-test"};
    auto app = fixture.launch();
    ::testing::internal::CaptureStderr();
    app->didReceiveScriptMessage("diagnostics", body(R"({"noError":true})"));
    // A report without an error text leaves the exit status unset, so the self-test goes on; the
    // next one, with an error, ends it with status 1.
    EXPECT_FALSE(fixture.ui.exitStatus);
    app->didReceiveScriptMessage("diagnostics", body(R"({"error":"boom"})"));
    EXPECT_EQ(fixture.ui.exitStatus, 1);
    // Tests for a prefix, so more output may follow. As the line must come first, it also shows
    // that the report without an error wrote nothing to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("ZEL JavaScript: boom\n", 0), 0u);
}

}  // namespace
}  // namespace zel
