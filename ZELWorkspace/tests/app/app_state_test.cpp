// The run's modes, flags, client factories and the launch's choices.

#include "app/support/app_fixture.h"
#include "crm/crm_bridge.h"

#include <gtest/gtest.h>

#include <fstream>

#include <glib.h>

namespace zel {
namespace {

using testing::AppFixture;

TEST(AppState, ModesFromFlagsPlistAndDeployment) {
    struct Case {
        std::vector<std::string> arguments;
        // Three states: no value leaves the setting out of the bundle, which is not the same as an
        // explicit false.
        std::optional<bool> plistStaging;
        std::string deployment;
        bool staging, live;
    };
    // The rows fix an order of decision: the flag, then the bundle's setting, then the deployment
    // file. Staging and live are never both expected, so a server deployment started with the
    // staging flag is staging only. The mode text is compared with its case, hence "Server" gives
    // neither.
    const Case cases[] = {
        {{}, std::nullopt, "{}", false, false},
        {{"--server-staging"}, std::nullopt, R"({"dataMode":"server"})", true, false},  // staging wins
        {{}, std::nullopt, R"({"dataMode":"server"})", false, true},
        {{}, true, "{}", true, false},
        {{"--server-staging"}, false, "{}", true, false},                            // the flag decides first
        {{"--server-stagingx"}, std::nullopt, "{}", false, false},                   // exact match only
        {{}, std::nullopt, R"(["dataMode","server"])", false, false},               // not an object: empty
        {{}, std::nullopt, R"({"dataMode":"server",)", false, false},               // invalid JSON: empty
        {{}, std::nullopt, R"({"dataMode":"Server"})", false, false},
    };
    for (const auto& c : cases) {
        AppFixture fixture;
        fixture.arguments = c.arguments;
        fixture.bundle.serverStaging = c.plistStaging;
        fixture.writeDeployment(c.deployment);
        auto app = fixture.make();
        EXPECT_EQ(app->serverStaging(), c.staging) << c.deployment;
        EXPECT_EQ(app->serverLive(), c.live) << c.deployment;
    }
}

// The same three flags are given to both apps; only the bundle identifier changes between them.
// The first app shows that the review flag alone is not enough.
TEST(AppState, LiveReviewOnlyInTheReviewBuild) {
    AppFixture fixture;
    fixture.arguments = {"--live-review-check", "--self-test", "--dev-reload"};
    EXPECT_FALSE(fixture.make()->liveReviewCheck());
    fixture.bundle.identifier = "ro.zel.workspace.live-review";
    auto app = fixture.make();
    EXPECT_TRUE(app->liveReviewCheck());
    EXPECT_TRUE(app->selfTest());
    EXPECT_TRUE(app->developmentReload());
}

TEST(AppState, StoreLocationsLieInTheDataFolder) {
    AppFixture fixture;
    auto app = fixture.make();
    EXPECT_EQ(app->stores().purchaseSheetsFile, fixture.dataFolder() / "purchase-sheets.json");
    EXPECT_EQ(app->stores().projectOperationsFile, fixture.dataFolder() / "project-operations.json");
    EXPECT_EQ(app->stores().legalAuditFile, fixture.dataFolder() / "legal-audit.json");
    EXPECT_EQ(app->stores().legalDocumentsFolder, fixture.dataFolder() / "legal-documents-files");
    // Holds for an app that was made but not launched: asking for the paths only computes them.
    EXPECT_FALSE(std::filesystem::exists(fixture.dataFolder()));  // nothing is created at start
}

// Each step makes a new app over the same fixture, with the environment variable left set
// throughout. That way a missing address in the second step can only come from the deployment text
// taking precedence.
TEST(AppState, CrmAddressFromDeploymentElseEnvironment) {
    AppFixture fixture;
    fixture.variables["ZEL_CRM_BASE_URL"] = "https://crm.example.test/";
    EXPECT_EQ(fixture.make()->crmBaseURL()->host, "crm.example.test");

    fixture.writeDeployment(R"({"crmBaseURL":"not an address"})");
    EXPECT_FALSE(fixture.make()->crmBaseURL());  // a configured text wins, even when it does not parse

    // A number is not a configured text, so it counts as absent and the environment is used again,
    // unlike the unparsable text above.
    fixture.writeDeployment(R"({"crmBaseURL":42})");
    EXPECT_EQ(fixture.make()->crmBaseURL()->host, "crm.example.test");
}

// The account rows pin both ends of the length range, 1 and 40 accepted, 0 and 41 refused, and a
// hyphen that may stand inside but not first. "ceo\n" is there because some patterns let their end
// anchor match before a final newline.
TEST(CrmBridgeChecks, AccountsAndBases) {
    for (const std::string& id : {std::string("ceo"), std::string("a"), std::string("luvi-murt"), std::string("0abc"),
                                  std::string(40, 'a')})
        EXPECT_TRUE(CrmBridge::validAccount(id)) << id;
    for (const std::string& id : {std::string(""), std::string("-ceo"), std::string("Ceo"), std::string("ceo\n"),
                                  std::string("ce o"), std::string("ceo_1"), std::string(41, 'a')})
        EXPECT_FALSE(CrmBridge::validAccount(id)) << id;

    // Plain http passes only for hosts on this machine or under .test, and both scheme and host
    // are compared without regard to case.
    for (auto base : {"https://crm.example.com", "HTTPS://crm.example.com/x", "http://localhost:8080",
                      "http://127.0.0.1", "http://crm.TEST"})
        EXPECT_TRUE(CrmBridge::validBase(Url::parse(base))) << base;
    for (auto base : {"http://crm.example.com", "ftp://crm.example.test", "https:///path", "mailto:a@b.test",
                      "http://localhost.evil.com"})
        EXPECT_FALSE(CrmBridge::validBase(Url::parse(base))) << base;
    EXPECT_FALSE(CrmBridge::validBase(std::nullopt));
}

// Carries no behaviour of its own beyond a logout that finishes at once; the test below compares
// only which object it gets back.
class FakeCrmBridge final : public CrmBridge {
public:
    Task<void> logout() override { co_return; }
};

// Follows one account from refusal to a kept client. The factories count their calls, which is how
// the test tells a client that was kept from one that was built again.
TEST(AppState, CrmClientsAreBuiltOncePerValidAccount) {
    AppFixture fixture;
    int built = 0;
    std::vector<std::string> services;
    fixture.factories.keychainVault = [&](const std::string& service) {
        services.push_back(service);
        return std::make_unique<ReviewWorkspaceSession>();
    };
    bool configured = false;
    // Captures `configured` by reference, so the same app sees the address "appear" when the test
    // flips the flag between two calls.
    fixture.factories.crmBridge = [&](const std::optional<Url>&, auto, auto) -> std::shared_ptr<CrmBridge> {
        ++built;
        return configured ? std::make_shared<FakeCrmBridge>() : nullptr;
    };
    auto app = fixture.make();

    EXPECT_EQ(app->crmBridge("Not-Valid"), nullptr);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(app->crmBridge("ceo"), nullptr);  // no address yet: not kept, tried again later
    configured = true;
    auto first = app->crmBridge("ceo");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(app->crmBridge("ceo"), first);
    // Two builds for three calls with "ceo": the null one, the successful one, and then the kept
    // client without a build.
    EXPECT_EQ(built, 2);
    // Every build asks for two vaults, the session's and the remembered one, in this order. Two
    // builds give four names; the invalid account and the kept client add none.
    EXPECT_EQ(services, (std::vector<std::string>{"ro.zel.workspace.crm-session.ceo",
                                                   "ro.zel.workspace.crm-session.ceo.remembered",
                                                   "ro.zel.workspace.crm-session.ceo",
                                                   "ro.zel.workspace.crm-session.ceo.remembered"}));
}

// The vault factory is replaced by one that records its use, so the test notices if either mode
// reaches for the keychain at all, even where the returned vault would work.
TEST(AppState, ReviewBuildAndSelfTestKeepSessionsInMemory) {
    for (auto [identifier, arguments] : {std::pair<std::string, std::vector<std::string>>{"ro.zel.workspace.live-review", {}},
                                         {"ro.zel.workspace", {"--self-test"}}}) {
        AppFixture fixture;
        fixture.bundle.identifier = identifier;
        fixture.arguments = arguments;
        bool keychainUsed = false;
        fixture.factories.keychainVault = [&](const std::string&) {
            keychainUsed = true;
            return std::make_unique<ReviewWorkspaceSession>();
        };
        auto app = fixture.make();
        auto token = app->sessionVault("ro.zel.workspace.server-staging");
        auto remembered = app->sessionVault("ro.zel.workspace.server-staging.remembered");
        // Saved in one vault and looked for in the other: a single shared in-memory session would
        // hand the token back under the wrong name.
        token->save("t");
        EXPECT_FALSE(remembered->read());  // two separate cells
        EXPECT_FALSE(keychainUsed) << identifier;
    }
}

struct RemoteCall {
    std::string host;
    std::set<std::string> allowed;
    std::optional<int> port;
    int calls = 0;
};

// Records what the app passes to the remote workspace factory. The factory returns null, and the
// second request must still not call it again: here a failed attempt is final for the run, whereas
// a null CRM bridge is tried again.
RemoteCall buildRemote(AppFixture& fixture) {
    RemoteCall call;
    fixture.factories.remoteWorkspace = [&call](const Url& base, const std::set<std::string>& allowed, auto, auto,
                                                std::optional<int> port) -> std::shared_ptr<RemoteWorkspace> {
        ++call.calls;
        call.host = base.host;
        call.allowed = allowed;
        call.port = port;
        return nullptr;
    };
    auto app = fixture.make();
    app->remoteWorkspace();
    app->remoteWorkspace();  // one attempt per run
    return call;
}

TEST(AppState, RemoteWorkspaceAddressAndProxyPort) {
    {
        AppFixture fixture;
        fixture.arguments = {"--server-staging"};
        // The leading plus is part of the case: the text has to be read as the number 8443, not
        // rejected for its sign.
        fixture.variables["ZEL_STAGING_PROXY_PORT"] = "+8443";
        auto call = buildRemote(fixture);
        EXPECT_EQ(call.calls, 1);
        EXPECT_EQ(call.port, 8443);
        EXPECT_EQ(call.allowed, std::set<std::string>{call.host});  // the test instance, the one allowed host
    }
    // The whole text must be a number: "84a3" gives no port rather than 84, and so does empty
    // text. "-1" reaches the factory as parsed, so no range is applied on the way there.
    for (auto [value, expected] : {std::pair<std::string, std::optional<int>>{"8443", 8443}, {"84a3", std::nullopt},
                                   {"", std::nullopt}, {"-1", -1}}) {
        AppFixture fixture;
        fixture.arguments = {"--server-staging"};
        fixture.variables["ZEL_STAGING_PROXY_PORT"] = value;
        EXPECT_EQ(buildRemote(fixture).port, expected) << value;
    }
    {
        AppFixture fixture;  // server live: its own address, and the proxy variable has no effect
        fixture.writeDeployment(R"({"dataMode":"server","apiBaseURL":"https://api.example.com"})");
        fixture.variables["ZEL_STAGING_PROXY_PORT"] = "8443";
        auto call = buildRemote(fixture);
        EXPECT_EQ(call.host, "api.example.com");
        EXPECT_EQ(call.port, std::nullopt);
    }
    {
        AppFixture fixture;  // server live without a usable address: no client is even attempted
        fixture.writeDeployment(R"({"dataMode":"server"})");
        EXPECT_EQ(buildRemote(fixture).calls, 0);
    }
}

// On the first screen both sides lose 60: 1300 becomes 1240 and 800 becomes 740. On the second,
// 2560 - 60 and 1400 - 60 exceed the largest size, so 1440 by 1000 is used. Without a screen the
// size is a fixed 1380 by 940.
TEST(Launch, WindowContentSize) {
    struct Case { std::optional<Size> screen; int width, height; };
    for (const auto& c : {Case{Size{1300, 800}, 1240, 740}, Case{Size{2560, 1400}, 1440, 1000},
                          Case{std::nullopt, 1380, 940}}) {
        auto size = AppDelegate::windowContentSize(c.screen);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

TEST(Launch, WindowTitleAutosaveAndPresentationByMode) {
    struct Case { std::vector<std::string> arguments; std::string identifier; std::string title, autosave;
                  // No value means the window is never shown, false that it is shown without being
                  // activated, true that it is shown and activated.
                  std::optional<bool> shown; };
    const Case cases[] = {
        {{}, "ro.zel.workspace", "Dozorurevav ZEL", "WorkspaceMainWindow", true},
        {{"--server-staging"}, "ro.zel.workspace", "ZEL — TEST SERVER · Proiecte și Achiziții", "WorkspaceServerStaging", true},
        {{"--self-test"}, "ro.zel.workspace", "Dozorurevav ZEL", "WorkspaceSelfTest", false},
        {{"--live-review-check"}, "ro.zel.workspace.live-review", "Dozorurevav ZEL", "WorkspaceMainWindow", std::nullopt},
    };
    for (const auto& c : cases) {
        AppFixture fixture;
        fixture.arguments = c.arguments;
        fixture.bundle.identifier = c.identifier;
        auto app = fixture.launch();
        EXPECT_EQ(fixture.ui.window.title, c.title);
        EXPECT_EQ(fixture.ui.window.autosaveName, c.autosave);
        EXPECT_EQ(fixture.ui.window.minimumSize.width, 680);
        EXPECT_EQ(fixture.ui.window.minimumSize.height, 600);
        EXPECT_EQ(fixture.ui.shownWithActivation, c.shown) << c.autosave;
        EXPECT_EQ(fixture.ui.webViewSpec.messageHandlers, AppDelegate::messageHandlers());
        // Checked in every mode, so the page is loaded once even in the review check, where the
        // window stays hidden.
        EXPECT_EQ(fixture.ui.webView.loadedHtml.size(), 1u);
    }
}

// The stored theme differs from the dark one expected in the other modes, so a light result can
// only come from the stored value.
TEST(Launch, StoredAppearanceOnlyInLocalMode) {
    for (auto [arguments, expected] : {std::pair<std::vector<std::string>, Appearance>{{}, Appearance::light},
                                       {{"--server-staging"}, Appearance::dark},
                                       {{"--self-test"}, Appearance::dark}}) {
        AppFixture fixture;
        fixture.arguments = arguments;
        fixture.defaults.values["workspaceAppearance"] = json::object{{"theme", "light"}, {"view", "org"}};
        auto app = fixture.launch();
        EXPECT_EQ(fixture.ui.appearance, expected);
        // The backslashes are part of the searched text: the script holds the stored JSON inside a
        // quoted string, where its quotes are escaped.
        const bool carried = fixture.ui.webViewSpec.userScript.find(R"(\"view\":\"org\")") != std::string::npos;
        EXPECT_EQ(carried, expected == Appearance::light);
    }
}

TEST(Launch, PageFileChoiceAndReloadFailure) {
    AppFixture fixture;
    fixture.arguments = {"--dev-reload"};
    // With the reload flag but no development page yet, the choice falls back to the bundled one.
    // The page is created only afterwards, and the launch below then prefers it.
    EXPECT_EQ(fixture.make()->chooseDocument(), fixture.bundle.resources() / "index.html");

    std::filesystem::create_directories(fixture.folder / "native");
    std::ofstream(fixture.folder / "native" / "index.html") << "<p>development</p>";
    auto app = fixture.launch();
    EXPECT_EQ(app->pageFile(), fixture.folder / "native" / "index.html");
    EXPECT_EQ(fixture.ui.webView.loadedHtml.back(), "<p>development</p>");

    std::filesystem::remove(fixture.folder / "native" / "index.html");
    // The app keeps to the file it chose at launch: with that gone it raises an alert and does not
    // switch to the bundled page.
    app->reloadFromMenu();
    ASSERT_EQ(fixture.ui.alerts.size(), 1u);
    // rfind with position 0 tests for a prefix, so what comes after the bar is left open.
    EXPECT_EQ(fixture.ui.alerts[0].rfind("Interfața ZEL nu a putut fi încărcată|", 0), 0u);
    EXPECT_EQ(fixture.ui.webView.loadedHtml.size(), 1u);  // the loaded page stays
}

// The web engine starts its process while the window is realised: the page is asked for before the window
// shows, in every mode that shows it. A page that cannot be read is told once the window is there.
TEST(Launch, ThePageIsAskedForBeforeTheWindowShows) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--server-staging"}, {"--self-test"}, {"--dev-reload"}}) {
        AppFixture fixture;
        fixture.arguments = arguments;
        auto app = fixture.launch();
        // Has to be an ASSERT, because the next line dereferences the optional, which is empty if
        // the window was never shown.
        ASSERT_TRUE(fixture.ui.pagesAskedForWhenShown);
        EXPECT_EQ(*fixture.ui.pagesAskedForWhenShown, 1u);
        // Counted after the launch is over, so it also rules out a second load once the window is
        // up.
        EXPECT_EQ(fixture.ui.webView.loadedAddresses.size(), 1u);
    }

    AppFixture unreadable;
    std::filesystem::remove(unreadable.bundle.resources() / "index.html");
    auto app = unreadable.launch();
    EXPECT_TRUE(unreadable.ui.webView.loadedAddresses.empty());
    ASSERT_EQ(unreadable.ui.alerts.size(), 1u);
    EXPECT_EQ(unreadable.ui.alerts[0].rfind("Interfața ZEL nu a putut fi încărcată|", 0), 0u);
    // One entry per alert, holding whether the window was already shown at that moment; an alert
    // raised too early would record false.
    EXPECT_EQ(unreadable.ui.shownWhenAlerted, std::vector<bool>{true});
}

// The same files lie in the data folder in both rounds, so only the mode can keep them out of the
// script.
TEST(Launch, BridgeCarriesLocalDataOnlyInLocalMode) {
    for (bool staging : {false, true}) {
        AppFixture fixture;
        if (staging) fixture.arguments = {"--server-staging"};
        std::filesystem::create_directories(fixture.dataFolder());
        std::ofstream(fixture.dataFolder() / "profiles.json") << R"({"ceo":{"name":"Temrin"}})";
        std::ofstream(fixture.dataFolder() / "accounts.json") << R"([{"id":"ana","displayName":"Ana"}])";
        auto app = fixture.launch();
        const auto& script = fixture.ui.webViewSpec.userScript;
        EXPECT_EQ(script.find(R"(\"name\":\"Temrin\")") != std::string::npos, !staging);
        // The stored displayName arrives as "name". The closing brace is part of the search, so an
        // extra field after it would fail the test.
        EXPECT_EQ(script.find(R"({\"id\":\"ana\",\"name\":\"Ana\"})") != std::string::npos, !staging);
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(Navigation, OnlyThePagesOwnOriginLoadsAndLinksOpenInTheBrowser) {
    AppFixture fixture;
    auto app = fixture.launch();
    // The page is shown at its own origin, served from the folder that holds it.
    ASSERT_EQ(fixture.ui.webView.loadedAddresses, std::vector<std::string>{"zel://page/index.html"});
    EXPECT_EQ(fixture.ui.webView.servedFolders, std::vector<std::filesystem::path>{fixture.bundle.resources()});
    // GLib returns a newly allocated string, so it is copied into fileBase before g_free releases
    // it.
    gchar* uri = g_filename_to_uri(fixture.bundle.resources().c_str(), nullptr, nullptr);
    const std::string fileBase = std::string(uri) + "/";
    g_free(uri);

    struct Case { NavigationType type; std::string url; bool mainFrame; bool allowed; };
    // Own addresses pass only for navigations of type other: a link, a form, a reload or a history
    // step to the very same page is refused. Blank pages are matched exactly, so "about:blank#x"
    // is refused too.
    const Case cases[] = {
        {NavigationType::other, "zel://page/index.html", true, true},
        {NavigationType::other, "zel://page/frames/inner.html?x=1#top", false, true},
        {NavigationType::other, "about:blank", true, true},
        {NavigationType::other, "about:srcdoc", false, true},
        // Another host, a port, a user or a look-alike scheme is another origin.
        {NavigationType::other, "zel://other/index.html", true, false},
        {NavigationType::other, "zel://page:8080/index.html", true, false},
        {NavigationType::other, "zel://page@elsewhere/index.html", true, false},
        {NavigationType::other, "zelx://page/index.html", true, false},
        {NavigationType::other, "zel://page", true, false},
        // The page's folder by its file address is no longer the page.
        {NavigationType::other, fileBase + "index.html", true, false},
        {NavigationType::other, "file:///etc/passwd", true, false},
        {NavigationType::other, "https://example.com/", true, false},
        {NavigationType::other, "https://example.com/frame", false, false},
        {NavigationType::other, "about:blank#x", true, false},
        {NavigationType::linkActivated, "https://example.com/a", true, false},
        {NavigationType::linkActivated, "zel://page/index.html", true, false},
        {NavigationType::linkActivated, "mailto:office@zel.ro", true, false},
        {NavigationType::formSubmitted, "zel://page/index.html", true, false},
        {NavigationType::reload, "zel://page/index.html", true, false},
        {NavigationType::backForward, "zel://page/index.html", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app->decidePolicy({c.type, c.url, c.mainFrame}), c.allowed) << c.url;
    }
    // One app serves all rows, so this list is the sum of their effects. Only the activated https
    // link is handed on; the mailto link and the https addresses that were not links are refused
    // without opening anything.
    EXPECT_EQ(fixture.ui.opened, std::vector<std::string>{"https://example.com/a"});
}

}  // namespace
}  // namespace zel
