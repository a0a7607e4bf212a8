// The server modes' road of page messages: which server operation serves each handler in each mode, the reply
// forms, the error reply rule, and what is dropped at the entry.

#include "app/server/server_road_fixture.h"
#include "platform/main_context.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace zel {
namespace {

using test::ServerMode;
using test::ServerRoad;

// An error object in JSON, spliced as the third element into the staging replies that refuse a
// register. Replies are compared as whole strings, so a change of wording, spacing or diacritics
// in the application's text must be repeated here.
constexpr const char* notAvailable =
    R"({"error":"Acest modul nu este încă disponibil în mediul de test al serverului."})";

// Each case posts one message and checks three things separately: the request sent, its body and
// the script evaluated. The default answer names the path that was asked, so the reply confirms
// the routing a second time: in staging, "workspace" with module "drive" sends POST /native/drive,
// the scripted server returns {"served":"POST /native/drive"}, and that object must come back
// under the id "r-1".
TEST(ServerModeRouter, RoutesEachHandlerByMode) {
    struct Case {
        ServerMode mode;
        std::string name;
        std::string message;
        std::string request;      // the one request sent ("" for none)
        std::string requestBody;  // its JSON body ("" for none)
        std::string reply;        // the one script evaluated ("" for none)
    };
    const auto staging = ServerMode::staging, live = ServerMode::live;
    // Handler and server module need not share a name: live "legalDocuments" goes to "drive" and
    // "hotelDashboard" to "hotel", while "internalServices" keeps its own. A message without a
    // payload still sends {}. The reply forms differ too: a saved profile is answered with just
    // the id and true, and a created account with the list of accounts instead of the server's
    // whole answer.
    const Case cases[] = {
        // Server staging: the business registers are not available, the server is not asked.
        {staging, "legalAudit", R"({"id":"r-1","action":"save","payload":{"x":1}})", "", "",
         std::string(R"(window.zelLegalAudit?.resolveResponse(...["r-1",false,)") + notAvailable + "])"},
        {staging, "hotelDashboard", R"({"id":"r-1","action":"load"})", "", "",
         std::string(R"(window.zelHotelDashboard?.resolveResponse(...["r-1",false,)") + notAvailable + "])"},
        {staging, "projectRegistry", R"({"id":"r-1","action":"load"})", "GET /projects a", "",
         R"(window.zelProjectRegistry?.resolveResponse(...["r-1",true,{"served":"GET /projects"}]))"},
        {staging, "purchaseSheets", R"({"id":"r-1","action":"load"})", "GET /purchase-sheets a", "",
         R"(window.zelPurchaseSheets?.resolveResponse(...["r-1",true,{"served":"GET /purchase-sheets"}]))"},
        {staging, "workspace", R"({"id":"r-1","module":"drive","action":"load","payload":{"q":[1]}})",
         "POST /native/drive a", R"({"action":"load","payload":{"q":[1]}})",
         R"(window.zelWorkspace?.resolveResponse(...["r-1",true,{"served":"POST /native/drive"}]))"},
        // An action that is not a string is sent as "", a payload that is not an object as {}.
        {staging, "workspace", R"({"id":"r-1","module":"tasks","action":7,"payload":[1]})", "POST /native/tasks a",
         R"({"action":"","payload":{}})",
         R"(window.zelWorkspace?.resolveResponse(...["r-1",true,{"served":"POST /native/tasks"}]))"},
        {staging, "workspace", R"({"id":"r-1","module":5,"action":"load"})", "", "", ""},
        {staging, "manualSave", R"({"id":"r-1","content":{}})", "", "", ""},
        {staging, "profileSave", R"({"id":"r-1","profile":{}})", "", "", ""},
        {staging, "accountCreate", R"({"id":"r-1","account":{}})", "", "", ""},
        {staging, "attachmentOpen", R"({"id":"r-1","name":"a.txt","data":"eA=="})", "", "", ""},
        {staging, "preferences", R"({"id":"r-1","theme":"light"})", "", "", ""},
        {staging, "appUpdates", R"({"id":"r-1","action":"check"})", "", "", ""},
        // Server live: every register goes to its server module.
        {live, "legalDocuments", R"({"id":"r-1","action":"load","payload":{"p":"v"}})", "POST /native/drive a",
         R"({"action":"load","payload":{"p":"v"}})",
         R"(window.zelLegalDocuments?.resolveResponse(...["r-1",true,{"served":"POST /native/drive"}]))"},
        {live, "hotelDashboard", R"({"id":"r-1","action":"load"})", "POST /native/hotel a",
         R"({"action":"load","payload":{}})",
         R"(window.zelHotelDashboard?.resolveResponse(...["r-1",true,{"served":"POST /native/hotel"}]))"},
        {live, "internalServices", R"({"id":"r-1","action":"save"})", "POST /native/internalServices a",
         R"({"action":"save","payload":{}})",
         R"(window.zelInternalServices?.resolveResponse(...["r-1",true,{"served":"POST /native/internalServices"}]))"},
        {live, "projectRegistry", R"({"id":"r-1","action":"add","payload":{"name":"Hotel"}})", "POST /projects a",
         R"({"name":"Hotel"})",
         R"(window.zelProjectRegistry?.resolveResponse(...["r-1",true,{"served":"POST /projects"}]))"},
        {live, "manualSave", R"({"id":"r-1","content":[1,"two"]})", "POST /native/manual a",
         R"({"action":"save","payload":{"content":[1,"two"]}})",
         R"(window.zelManualStore?.resolveResponse(...["r-1",true,{"served":"POST /native/manual"}]))"},
        {live, "manualSave", R"({"id":"r-1"})", "POST /native/manual a", R"({"action":"save","payload":{"content":{}}})",
         R"(window.zelManualStore?.resolveResponse(...["r-1",true,{"served":"POST /native/manual"}]))"},
        {live, "profileSave", R"({"id":"r-1","profile":"x"})", "POST /native/profiles a",
         R"({"action":"save","payload":{"profile":"x"}})", R"(window.zelProfileStore?.resolveResponse(...["r-1",true]))"},
        {live, "accountCreate", R"({"id":"r-1","account":{"id":"pemo"}})", "POST /accounts a", R"({"id":"pemo"})",
         R"(window.zelAccountCreated(...["r-1",true,[{"id":"pemo","name":"Pemo"}]]))"},
        // An account that is not an object is sent as {}; an answer without "accounts" gives [].
        {live, "accountCreate", R"({"id":"r-1","account":5})", "POST /accounts a", "{}",
         R"(window.zelAccountCreated(...["r-1",true,[]]))"},
        {live, "attachmentOpen", R"({"id":"r-1","name":"a.txt","data":"eA=="})", "", "", ""},
    };
    for (const Case& c : cases) {
        // Several cases share a handler name, as "workspace" does in staging, so the trace needs
        // the message as well to tell which one failed.
        SCOPED_TRACE(c.name + " " + c.message);
        // A new road for each case starts with empty lists of requests and scripts, so nothing
        // from an earlier case can satisfy or spoil the checks below.
        ServerRoad road(c.mode);
        road.rig.kept(false);
        // Just one message contains "pemo", the account creation that expects a list back. The
        // case with account 5 takes the other branch: its answer is {"served":"POST /accounts"},
        // which has no "accounts", and so its reply ends in [].
        if (c.message.find("pemo") != std::string::npos) {
            road.answerAll({{"POST /accounts a", R"({"accounts":[{"id":"pemo","name":"Pemo"}]})"}});
        } else {
            road.answerAll();
        }
        // The answers must be set up before this call. The scripted server replies at once, so the
        // checks can read requests and scripts as soon as the post returns.
        road.post(c.name, c.message);

        const auto sent = road.rig.sent();
        if (c.request.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            // Comparing with a list of one also fails on a repeated request. The assertion ends
            // the whole test, because the body read below belongs to this request and would mean
            // nothing if another had been sent; the cases after it are then not run.
            ASSERT_EQ(sent, std::vector<std::string>{c.request});
            // The GET cases leave the body empty and skip this check. The others compare parsed
            // values, so spacing in the expected text does not matter.
            if (!c.requestBody.empty()) {
                EXPECT_EQ(road.rig.lastBody(), json::parse(c.requestBody).value());
            }
        }
        // Checked apart from the request, since one does not imply the other: staging "legalAudit"
        // sends nothing and still answers the page, while "attachmentOpen" does neither.
        if (c.reply.empty()) {
            EXPECT_TRUE(road.scripts().empty());
        } else {
            EXPECT_EQ(road.scripts(), std::vector<std::string>{c.reply});
        }
    }
}

// Whatever fails, the page gets one reply with its own id and false, so that its call does not
// stay open. The third element is normally an object with the error text; "accountCreate" differs
// and gives an empty list, without the server's text.
TEST(ServerModeRouter, FailuresAnswerByTheErrorReplyRule) {
    struct Case {
        ServerMode mode;
        std::string name;
        std::string message;
        int status;  // of every server answer; 0: the network fails
        std::string reply;
    };
    const auto staging = ServerMode::staging, live = ServerMode::live;
    // The first two cases use status 200 although they fail. The scripted server could only have
    // said "Serverul a refuzat.", so the different text in their replies must come from the
    // client's own check, of the digit in "dr1ve" or of the action "remove".
    const Case cases[] = {
        // Refused by the client before anything is sent.
        {live, "workspace", R"({"id":"r-1","module":"dr1ve","action":"load"})", 200,
         R"(window.zelWorkspace?.resolveResponse(...["r-1",false,{"error":"Adresa serverului nu este validă."}]))"},
        {staging, "projectRegistry", R"({"id":"r-1","action":"remove"})", 200,
         R"(window.zelProjectRegistry?.resolveResponse(...["r-1",false,{"error":"Acțiunea nu este disponibilă în mediul de test."}]))"},
        // The server's own error text.
        {live, "legalDocuments", R"({"id":"r-1","action":"load"})", 500,
         R"(window.zelLegalDocuments?.resolveResponse(...["r-1",false,{"error":"Serverul a refuzat."}]))"},
        {live, "profileSave", R"({"id":"r-1","profile":{}})", 409,
         R"(window.zelProfileStore?.resolveResponse(...["r-1",false,{"error":"Serverul a refuzat."}]))"},
        {live, "accountCreate", R"({"id":"r-1","account":{}})", 500, R"(window.zelAccountCreated(...["r-1",false,[]]))"},
        // The platform's own description of a network failure.
        {staging, "purchaseSheets", R"({"id":"r-1","action":"load"})", 0,
         R"(window.zelPurchaseSheets?.resolveResponse(...["r-1",false,{"error":"Conexiunea a căzut"}]))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.message);
        ServerRoad road(c.mode);
        road.rig.kept(false);
        // The status is captured by value, so the stored responder does not depend on the loop's
        // case.
        road.rig.server->respond([status = c.status](const http::Request& request) -> http::Response {
            // Thrown in place of a response, as a failed connection would be. The expected reply
            // repeats the message alone, without the error's domain or code.
            if (status == 0) throw GLibError(g_quark_from_static_string("zel-test"), 1, "Conexiunea a căzut");
            return test::jsonResponse(status, R"({"error":"Serverul a refuzat."})", request.url);
        });
        road.post(c.name, c.message);
        EXPECT_EQ(road.scripts(), std::vector<std::string>{c.reply});
    }
}

TEST(ServerModeRouter, MessagesDroppedAtTheEntry) {
    ServerRoad road(ServerMode::staging);
    road.rig.kept(false);
    road.answerAll();
    // Signed in first, so that the checks at the end can tell an untouched account from one that
    // was cleared.
    road.app->signIn("wilena", "Wilena");
    road.post("projectRegistry", R"({"action":"load"})");
    // An id that is a number counts as no id: the message is dropped, not answered with 7.
    road.post("projectRegistry", R"({"id":7,"action":"load"})");
    road.post("projectRegistry", R"({"logout":true})");  // a sign-out only on "authentication"
    road.post("authentication", R"({"logout":false})");
    // The text "true" is not the boolean true, so this is no sign-out. Without an id it is no
    // sign-in either, and its credentials must not reach the server.
    road.post("authentication", R"({"logout":"true","identifier":"ana","password":"pw"})");
    EXPECT_TRUE(road.rig.sent().empty());
    EXPECT_TRUE(road.scripts().empty());
    // Still 0 after signIn above, so a direct sign-in does not raise the version, and neither did
    // the five messages.
    EXPECT_EQ(road.app->authenticationVersion(), 0);
    EXPECT_EQ(road.app->authenticatedAccountId(), "wilena");
}

// Built on the plain fixture because ServerRoad's factory hands out a working client. Here the
// factory returns null, and the messages must then be ignored without a reply, even those that
// carry an id.
TEST(ServerModeRouter, WithoutAServerClientNothingHappensForTheWholeRun) {
    testing::AppFixture fixture;
    fixture.arguments = {"--server-staging"};
    int built = 0, crmAsked = 0;
    fixture.factories.remoteWorkspace = [&built](auto&&...) -> std::shared_ptr<RemoteWorkspace> {
        ++built;
        return nullptr;
    };
    fixture.factories.crmBridge = [&crmAsked](auto&&...) -> std::shared_ptr<CrmBridge> {
        ++crmAsked;
        return nullptr;
    };
    auto app = fixture.launch();
    fixture.ui.webView.scripts.clear();
    app->signIn("wilena", "Wilena");
    for (auto [name, message] : {std::pair{"authentication", R"({"logout":true})"},
                                 std::pair{"authentication", R"({"id":"a-1","identifier":"ana","password":"pw"})"},
                                 std::pair{"legalAudit", R"({"id":"l-1","action":"load"})"}}) {
        app->didReceiveScriptMessage(name, json::parse(message).value());
    }
    // Launch and three messages together lead to one call of the factory, so a null result is
    // remembered and not retried.
    EXPECT_EQ(built, 1);  // one attempt for the run
    EXPECT_EQ(crmAsked, 0);
    EXPECT_TRUE(fixture.ui.webView.scripts.empty());
    EXPECT_EQ(app->authenticationVersion(), 0);
    // The sign-out message had no effect either: the account set by signIn stays.
    EXPECT_EQ(app->authenticatedAccountId(), "wilena");
}

// No responder is installed here, so requests stay waiting until the test ends them one by one, in
// an order it chooses.
TEST(ServerModeRouter, AnswersArriveAsTheirCallsFinishAndNeverAfterTheDelegate) {
    ServerRoad road(ServerMode::live);
    road.rig.kept(false);
    road.post("finance", R"({"id":"f-1","action":"load"})");
    road.post("logistics", R"({"id":"g-1","action":"load"})");
    ASSERT_EQ(road.rig.waiting(), (std::vector<std::string>{"POST /native/finance a", "POST /native/logistics a"}));
    // The second call is ended first. The scripts must follow the order of finishing, "g-1" before
    // "f-1", with each result still under its own id.
    road.rig.reply("POST /native/logistics a", 200, R"({"n":2})");
    road.rig.reply("POST /native/finance a", 200, R"({"n":1})");
    EXPECT_EQ(road.scripts(), (std::vector<std::string>{R"(window.zelLogistics?.resolveResponse(...["g-1",true,{"n":2}]))",
                                                        R"(window.zelFinance?.resolveResponse(...["f-1",true,{"n":1}]))"}));

    // A call still waiting when the delegate goes away ends without an answer.
    road.post("finance", R"({"id":"f-2","action":"load"})");
    // Two calls wait on the same path so that, once the delegate is gone, one can end with an
    // answer and the other with an exception.
    road.post("finance", R"({"id":"f-3","action":"load"})");
    // The scripts belong to the fixture, not to the delegate, so they can still be read after the
    // reset. From here on post must not be used, as it calls through the pointer being reset.
    road.scripts().clear();
    road.app.reset();
    road.rig.reply("POST /native/finance a", 200, "{}");
    road.rig.replyFailure("POST /native/finance a", std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_TRUE(road.scripts().empty());
}

}  // namespace
}  // namespace zel
