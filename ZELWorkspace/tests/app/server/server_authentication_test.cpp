// Sign-in and sign-out in the server modes: what each sign-in message asks of the server, what the page gets,
// and when the answer is recorded as the signed-in account.

#include "app/server/server_road_fixture.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using test::ServerMode;
using test::ServerRoad;
using test::signInAnswer;
using test::tokenA;
using test::tokenB;

// Sign-in answers reach the page as a call of this function; onlyAnswer(auth) gives the arguments
// of that call, the message's id first and the answer second.
constexpr std::string_view auth = "window.zelAuth?.resolveResponse";

json::value parsed(std::string_view text) { return json::parse(text).value(); }

json::value failed(std::string_view error) {
    json::object answer;
    answer["ok"] = false;
    answer["error"] = error;
    return answer;
}

json::value arguments(std::string_view id, json::value answer) { return json::array{json::value(id), answer}; }

// The sign-in answer of the one zelAuth answer evaluated so far.
json::object signInAnswerOf(ServerRoad& road) { return road.onlyAnswer(auth).as_array().at(1).as_object(); }

// The client holds token a in both rounds, so the server session is ended in both. The CRM session
// is ended only in the round where an account was recorded.
TEST(ServerAuthentication, SignOutEndsBothSessionsWithoutAnAnswer) {
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        ServerRoad road(ServerMode::live);
        road.rig.kept(false);
        road.answerAll();
        // signIn records an account without moving the counter: the version below is 1 in both
        // rounds, and that one step comes from the sign-out.
        if (signedIn) road.app->signIn("wilena", "Wilena");
        road.post("authentication", R"({"logout":true,"id":"x-1"})");  // an id changes nothing
        EXPECT_EQ(road.app->authenticationVersion(), 1);
        EXPECT_FALSE(road.app->authenticatedAccountId());
        EXPECT_EQ(road.app->authenticatedAccountName(), "");
        EXPECT_EQ(road.crmClientsAsked, signedIn ? 1 : 0);
        EXPECT_EQ(road.crm->logouts, signedIn ? 1 : 0);
        EXPECT_EQ(road.rig.sent(), std::vector<std::string>{"POST /auth/logout a"});  // the token is revoked
        EXPECT_FALSE(road.rig.tokens->stored);
        EXPECT_TRUE(road.scripts().empty());
    }
}

// "remember" counts only as the JSON value true. The text "true" and a missing member sign in just
// the same, but leave the login and the token out of the vaults.
TEST(ServerAuthentication, PasswordSignInIsRecordedAndAnswered) {
    struct Case {
        std::string remember;  // the message's "remember" member
        bool loginKept;        // the login lands in the remembered-login vault
        bool tokenKept;        // the token lands in the token vault
    };
    for (const Case& c : {Case{R"(,"remember":true)", true, true}, Case{R"(,"remember":"true")", false, false},
                          Case{"", false, false}}) {
        SCOPED_TRACE(c.remember);
        ServerRoad road(ServerMode::staging);
        // The token in this answer stays with the client: the page's answer below has no member
        // for it. display_name reaches the page as displayName and is also the name that gets
        // recorded.
        road.answerAll({{"POST /auth/login", signInAnswer(tokenB, "u1", R"(,"display_name":"Ana","role":"Director")")}});
        road.post("authentication", R"({"id":"a-1","identifier":"ana","password":"pw")" + c.remember + "}");
        // Server staging adds nothing to the server's answer.
        EXPECT_EQ(road.onlyAnswer(auth),
                  arguments("a-1", parsed(R"({"ok":true,"accountId":"u1","displayName":"Ana","role":"Director",)"
                                          R"("department":"","manual":{}})")));
        EXPECT_EQ(road.app->authenticatedAccountId(), "u1");
        EXPECT_EQ(road.app->authenticatedAccountName(), "Ana");
        EXPECT_EQ(road.app->authenticationVersion(), 1);
        EXPECT_EQ(road.rig.logins->stored.has_value(), c.loginKept);
        EXPECT_EQ(road.rig.tokens->stored == tokenB, c.tokenKept);
    }
}

// The message holds a resume and a full password sign-in at once, and the single GET /me shows
// which one is taken. The name 5 is a number: the page gets it unchanged, but the record needs a
// text and falls back to "Cont ZEL".
TEST(ServerAuthentication, ResumeComesFirstAndAnAccountWithoutANameGetsTheDefault) {
    ServerRoad road(ServerMode::staging);
    road.rig.kept(false);
    road.answerAll({{"GET /me a", R"({"user":{"id":"u1","display_name":5}})"}});
    road.post("authentication", R"({"id":"a-1","resume":true,"identifier":"ana","password":"pw"})");
    EXPECT_EQ(road.rig.sent(), std::vector<std::string>{"GET /me a"});
    EXPECT_EQ(signInAnswerOf(road).at("displayName"), 5);  // the answer as the server gave it
    EXPECT_EQ(road.app->authenticatedAccountId(), "u1");
    EXPECT_EQ(road.app->authenticatedAccountName(), "Cont ZEL");
}

// In server live mode a login is followed by four more calls, and their results are merged into
// the answer before the account is recorded. The second block makes one of those calls fail.
TEST(ServerAuthentication, ServerLiveCompletesTheAnswerBeforeRecordingIt) {
    // Both blocks use these replies. Only "tasks" is taken from the tasks reply, so "other" is
    // dropped; a profiles reply without "profiles" gives an empty object; "accounts" is passed on
    // as it came.
    const std::vector<std::pair<std::string, std::string>> server = {
        {"POST /auth/login", signInAnswer(tokenB, "u1", R"(,"display_name":"Ana")")},
        {"POST /native/manual b", R"({"members":[{"id":"u1"}],"version":3})"},
        {"POST /native/tasks b", R"({"tasks":[{"id":"t-1"}],"other":1})"},
        {"POST /native/profiles b", R"({"profile":"not profiles"})"},
        {"GET /accounts b", R"({"accounts":{"odd":true}})"},
    };
    {
        ServerRoad road(ServerMode::live);
        road.answerAll(server);
        road.post("authentication", R"({"id":"a-1","identifier":"ana","password":"pw","remember":false})");
        // The login has to come first: the later calls carry b, the token that its answer brings.
        EXPECT_EQ(road.rig.sent(), (std::vector<std::string>{"POST /auth/login", "POST /native/manual b",
                                                             "POST /native/tasks b", "POST /native/profiles b",
                                                             "GET /accounts b"}));
        const json::object answer = signInAnswerOf(road);
        EXPECT_EQ(answer.at("manual"), parsed(R"({"members":[{"id":"u1"}],"version":3})"));
        EXPECT_EQ(answer.at("tasks"), parsed(R"([{"id":"t-1"}])"));
        EXPECT_EQ(answer.at("profiles"), json::value(json::object()));
        EXPECT_EQ(answer.at("accounts"), parsed(R"({"odd":true})"));
        EXPECT_EQ(road.app->authenticatedAccountId(), "u1");
    }
    {
        // A completion call that fails: its text reaches the page and the earlier account stays recorded.
        ServerRoad road(ServerMode::live);
        road.app->signIn("wilena", "Wilena");
        // This responder gives 503 for the tasks call, the listed body for the other listed calls
        // and {} for the rest. It holds the list by reference, so the list must outlive the road.
        road.rig.server->respond([&server](const http::Request& request) {
            const std::string line = test::WorkspaceRig::describe(request);
            if (line == "POST /native/tasks b")
                return test::jsonResponse(503, R"({"error":"Sarcinile nu sunt disponibile."})", request.url);
            for (const auto& [known, body] : server)
                if (known == line) return test::jsonResponse(200, body, request.url);
            return test::jsonResponse(200, "{}", request.url);
        });
        road.post("authentication", R"({"id":"a-2","identifier":"ana","password":"pw"})");
        EXPECT_EQ(road.onlyAnswer(auth), arguments("a-2", failed("Sarcinile nu sunt disponibile.")));
        // The failing call is the last one sent: profiles and accounts are no longer asked for.
        // The login itself had succeeded, yet wilena stays recorded, because the record waits for
        // the whole completion.
        EXPECT_EQ(road.rig.sent().back(), "POST /native/tasks b");
        EXPECT_EQ(road.app->authenticatedAccountId(), "wilena");
    }
}

// Each case starts and ends with wilena recorded, yet the counter moves by one for each message,
// even for those refused without asking the server.
TEST(ServerAuthentication, RefusedSignInsLeaveTheRecordAsItWas) {
    struct Case {
        std::string message;
        std::string error;  // "": the answer is {"ok": false} as the client gave it
        bool asksServer;
    };
    const std::string unsupported = "Acțiunea nu este disponibilă în mediul de test.";
    const Case cases[] = {
        {R"({"id":"a-1","challenge":"c","code":"123456"})", unsupported, false},  // second factor
        {R"({"id":"a-1","activate":"yes"})", unsupported, false},
        {R"({"id":"a-1","identifier":"ana"})", unsupported, false},
        {R"({"id":"a-1","resume":"true"})", unsupported, false},
        {R"({"id":"a-1","identifier":"ana","password":"wrong"})", "Utilizator sau parolă incorectă.", true},
        {R"({"id":"a-1","resume":true})", "", false},  // no kept session
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ServerRoad road(ServerMode::live);
        // The server refuses with the text "no", but the page gets the client's own sentence for a
        // wrong password.
        road.rig.server->respond([](const http::Request& request) {
            return test::jsonResponse(401, R"({"error":"no"})", request.url);
        });
        road.app->signIn("wilena", "Wilena");
        road.post("authentication", c.message);
        EXPECT_EQ(road.onlyAnswer(auth), arguments("a-1", c.error.empty() ? parsed(R"({"ok":false})") : failed(c.error)));
        EXPECT_EQ(road.rig.sent().empty(), !c.asksServer);
        // The text "yes" under "activate" moves the counter too, while an activation given as an
        // object, in the next test, does not.
        EXPECT_EQ(road.app->authenticationVersion(), 1);
        EXPECT_EQ(road.app->authenticatedAccountId(), "wilena");
        EXPECT_EQ(road.app->authenticatedAccountName(), "Wilena");
    }
}

// An answer is recorded only if the counter still stands where its own message put it. In each
// block a later message moves the counter while the first one waits, and the late answer becomes
// the session-changed refusal.
TEST(ServerAuthentication, ALateSignInAnswerIsRefusedAndNeverRecorded) {
    const json::value sessionChanged = failed("Sesiunea s-a schimbat. Reîncarcă datele.");
    {
        // A second-factor message while a sign-in waits: refused itself, it still moves the counter.
        ServerRoad road(ServerMode::staging);
        // Without answerAll the requests wait until reply() answers them, which lets the test
        // choose the order.
        road.post("authentication", R"({"id":"a-1","identifier":"ana","password":"pw","remember":true})");
        road.post("authentication", R"({"id":"a-2","challenge":"c","code":"1"})");
        // The refusal of a-2 is already among the scripts. onlyAnswer expects a single answer, so
        // that one has to go before the late one comes.
        road.scripts().clear();
        road.rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        EXPECT_EQ(road.onlyAnswer(auth), arguments("a-1", sessionChanged));
        EXPECT_FALSE(road.app->authenticatedAccountId());
        EXPECT_EQ(road.rig.tokens->stored, tokenB);  // the client itself did sign in
    }
    {
        // Two resumes: only the newer one may be recorded, whichever answers first.
        ServerRoad road(ServerMode::staging);
        road.rig.kept(false);
        road.post("authentication", R"({"id":"a-1","resume":true})");
        // Both resumes send the same GET /me with token a. The counter goes to 1 for a-1 and to 2
        // for a-2.
        road.post("authentication", R"({"id":"a-2","resume":true})");
        // An activation in between moves nothing.
        road.post("authentication", R"({"id":"v-1","activate":{"stage":"check","code":"42","extra":1}})");
        EXPECT_EQ(road.rig.lastBody(), parsed(R"({"stage":"check","code":"42"})"));
        road.rig.reply("POST /auth/activate", 200, R"({"ok":true,"valid":true})");
        EXPECT_EQ(road.onlyAnswer(auth), arguments("v-1", parsed(R"({"ok":true,"valid":true})")));
        EXPECT_EQ(road.app->authenticationVersion(), 2);

        road.scripts().clear();
        // Of the two equal requests the older is answered first: a-1 belongs to counter 1, the
        // counter is now 2, so u1 is refused. The next reply goes to a-2, which still matches 2,
        // and u2 is recorded.
        road.rig.reply("GET /me a", 200, R"({"user":{"id":"u1","display_name":"Ana"}})");
        EXPECT_EQ(road.onlyAnswer(auth), arguments("a-1", sessionChanged));
        EXPECT_FALSE(road.app->authenticatedAccountId());
        road.scripts().clear();
        road.rig.reply("GET /me a", 200, R"({"user":{"id":"u2","display_name":"Bogdan"}})");
        EXPECT_EQ(signInAnswerOf(road).at("accountId"), "u2");
        EXPECT_EQ(road.app->authenticatedAccountId(), "u2");
    }
    {
        // A sign-out while a sign-in waits: the account stays signed out.
        ServerRoad road(ServerMode::live);
        road.post("authentication", R"({"id":"a-1","identifier":"ana","password":"pw"})");
        road.post("authentication", R"({"logout":true})");
        road.rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        // Requests the client still sends after the late login are answered with {}. The limit of
        // three rounds keeps the loop finite should each answer bring another request.
        for (int round = 0; round < 3 && road.rig.server->waiting() > 0; ++round)
            road.rig.server->answer(0, test::jsonResponse(200, "{}", road.rig.server->waitingRequest(0).url));
        EXPECT_EQ(road.onlyAnswer(auth), arguments("a-1", sessionChanged));
        EXPECT_FALSE(road.app->authenticatedAccountId());
        EXPECT_EQ(road.app->authenticationVersion(), 2);
    }
}

}  // namespace
}  // namespace zel
