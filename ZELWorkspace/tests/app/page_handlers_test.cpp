// The page's handlers end to end, without a window: the bridge script runs in a stand-in page whose only message
// handlers are those the program registers, every post reaches the program's dispatcher, and every answer the
// program evaluates runs in the page. A handler missing from the registration, a message routed nowhere, or an
// answer to the wrong page function or id leaves the page's call waiting, which is what these tests look for.

#include "app/page_bridge_script.h"
#include "app/page_handlers.h"
#include "app/server/server_road_fixture.h"
#include "app/support/js_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

using test::JsContext;

// The handlers the program registers with the web view, in order.
const std::vector<std::string> registeredHandlers{
    "preferences",     "diagnostics",      "authentication", "appUpdates",     "attachmentOpen",
    "profileSave",     "manualSave",       "accountCreate",  "legalAudit",     "projectOperations",
    "procurement",     "purchaseSheets",   "projectRegistry", "workspace",     "logistics",
    "engineering",     "internalServices", "hospitality",    "hotelDashboard", "legalDocuments",
    "finance",         "workflows",        "governance",     "crm"};

TEST(PageHandlers, TheProgramRegistersEveryHandlerInOrder) {
    EXPECT_EQ(AppDelegate::messageHandlers(), registeredHandlers);
    for (const std::string& name : registeredHandlers) {
        const handlers::PageHandler* handler = handlers::find(name);
        ASSERT_NE(handler, nullptr) << name;
        EXPECT_EQ(handler->name, name);
    }
    EXPECT_EQ(handlers::find("Finance"), nullptr);
}

TEST(PageHandlers, TheStandInPageRefusesAHandlerThatIsNotRegistered) {
    JsContext page;
    EXPECT_TRUE(page.run(R"(window.webkit.messageHandlers.financeRegister.postMessage({}))").threw);
    EXPECT_FALSE(page.run(R"(window.webkit.messageHandlers.finance.postMessage({}))").threw);
    EXPECT_EQ(page.posts().size(), 1u);
}

enum class Mode { local, staging, live };
enum class Expect { answered, unanswered };

// A page call that waits for an answer, and whether the program answers it in each mode.
struct PageCall {
    const char* expression;
    Expect local;
    Expect staging;
    Expect live;
};

constexpr Expect answered = Expect::answered;
constexpr Expect unanswered = Expect::unanswered;

const PageCall pageCalls[] = {
    {R"(zelProjectRegistry.call("load"))", answered, answered, answered},
    {R"(zelPurchaseSheets.call("load"))", answered, answered, answered},
    {R"(zelProcurement.call("load"))", answered, answered, answered},
    {R"(zelLogistics.call("load"))", answered, answered, answered},
    {R"(zelEngineering.call("load"))", answered, answered, answered},
    {R"(zelInternalServices.call("load"))", answered, answered, answered},
    {R"(zelHotelDashboard.call("load"))", answered, answered, answered},
    {R"(zelLegalDocuments.call("load"))", answered, answered, answered},
    {R"(zelHospitality.call("load"))", answered, answered, answered},
    {R"(zelFinance.call("load"))", answered, answered, answered},
    {R"(zelWorkflows.call("load"))", answered, answered, answered},
    {R"(zelGovernance.call("load"))", answered, answered, answered},
    {R"(zelProjectOperations.call("load"))", answered, answered, answered},
    {R"(zelLegalAudit.call("load"))", answered, answered, answered},
    // Only the server modes serve the workspace.
    {R"(zelWorkspace.call("drive", "load"))", unanswered, answered, answered},
    {R"(zelCrm.call("lists", {}, "ceo"))", answered, answered, answered},
    // Server staging leaves the account, manual and profile saves to the page's time-out.
    {R"(zelAccountCreate({"id": "nou"}))", answered, unanswered, answered},
    {R"(zelManualStore.save({}))", answered, unanswered, answered},
    {R"(zelProfileStore.save({}))", answered, unanswered, answered},
    {R"(zelAuth.mfa("c", "123456"))", answered, answered, answered},
    {R"(zelAuth.activate({"code": "1"}))", answered, answered, answered},
    {R"(zelAuth.resume())", answered, answered, answered},
    // Last: a sign-in attempt signs the current account out.
    {R"(zelAuth.login("nimeni", "parola", false))", answered, answered, answered},
};

const char* modeName(Mode mode) {
    return mode == Mode::local ? "local" : mode == Mode::staging ? "server staging" : "server live";
}

// The page and the program joined as the web view joins them.
class Joined {
public:
    Joined(AppDelegate& app, std::vector<std::string>& answers) : app_(app), answers_(answers) {
        const JsContext::Outcome loaded = page.run(app.bridgeScript(app.storedAppearance()));
        EXPECT_FALSE(loaded.threw) << loaded.text;
        answers_.clear();
    }

    // Runs a statement of the page, then carries its posts to the program and the program's answers back.
    void run(std::string_view statement) {
        const JsContext::Outcome outcome = page.run(statement);
        EXPECT_FALSE(outcome.threw) << statement << ": " << outcome.text;
        deliver();
    }
    // The same for a call that returns a promise; gives the handle of its settlement.
    int track(std::string_view expression) {
        const int handle = page.track(expression);
        deliver();
        return handle;
    }

    JsContext page;

private:
    void deliver() {
        std::vector<JsContext::Post> posts = page.posts();
        page.clearPosts();
        for (JsContext::Post& post : posts) app_.didReceiveScriptMessage(post.handler, std::move(post.body));
        std::vector<std::string> answers = std::move(answers_);
        answers_.clear();
        for (const std::string& answer : answers) {
            const JsContext::Outcome outcome = page.run(answer);
            EXPECT_FALSE(outcome.threw) << answer.substr(0, 160) << ": " << outcome.text;
        }
    }

    AppDelegate& app_;
    std::vector<std::string>& answers_;
};

void expectEveryCallAnsweredAsDesigned(Joined& joined, Mode mode) {
    for (const PageCall& call : pageCalls) {
        const Expect expected = mode == Mode::local ? call.local : mode == Mode::staging ? call.staging : call.live;
        const int handle = joined.track(call.expression);
        const json::value settlement = joined.page.settlement(handle);
        const bool pending = settlement.at("state") == "pending";
        EXPECT_EQ(pending, expected == unanswered)
            << modeName(mode) << ": " << call.expression << " " << json::serialize(settlement).value();
    }
}

TEST(PageHandlers, EveryCallOfThePageIsAnsweredLocally) {
    testing::AppFixture fixture;
    std::vector<std::string> updaterCalls;
    fixture.writeDeployment(R"({"updates": {"enabled": true}})");
    fixture.factories.scheduledUpdates = [&](auto&&...) {
        struct Recording final : ScheduledAppUpdates {
            std::vector<std::string>& calls;
            explicit Recording(std::vector<std::string>& c) : calls(c) {}
            void start() override {}
            void publish() override { calls.push_back("publish"); }
            void checkNow() override { calls.push_back("checkNow"); }
            void openDownload() override {}
            void startUpdate() override {}
            void cancelUpdate() override {}
        };
        return std::unique_ptr<ScheduledAppUpdates>(std::make_unique<Recording>(updaterCalls));
    };
    auto app = fixture.launch();
    app->signIn("ceo", "Temrin");
    Joined joined(*app, fixture.ui.webView.scripts);

    expectEveryCallAnsweredAsDesigned(joined, Mode::local);

    // The page's posts that wait for no answer reach their handlers too.
    joined.run("zelAppUpdates.check()");
    EXPECT_EQ(updaterCalls, std::vector<std::string>{"checkNow"});
    joined.run(R"(openai.setWidgetState({"privateContent": {"theme": "light"}}))");
    EXPECT_EQ(fixture.defaults.values.at("workspaceAppearance"), (json::object{{"theme", "light"}}));
    ::testing::internal::CaptureStderr();
    joined.run(R"(dispatchEvent({type: "error", message: "pagina"}))");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ZEL JavaScript: pagina\n");
    app->signIn("ceo", "Temrin");
    joined.run("zelAuth.logout()");
    EXPECT_FALSE(app->authenticatedAccountId());
}

TEST(PageHandlers, EveryCallOfThePageIsAnsweredByTheServerRoads) {
    for (const test::ServerMode mode : {test::ServerMode::staging, test::ServerMode::live}) {
        test::ServerRoad road(mode);
        road.rig.kept(false);
        road.answerAll();
        Joined joined(*road.app, road.scripts());
        expectEveryCallAnsweredAsDesigned(joined, mode == test::ServerMode::staging ? Mode::staging : Mode::live);
        // Posts that wait for no answer are taken by a registered handler in either mode.
        joined.run("zelAppUpdates.check()");
        joined.run(R"(openai.setWidgetState({}))");
    }
}

}  // namespace
}  // namespace zel
