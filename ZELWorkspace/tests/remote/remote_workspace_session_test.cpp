// Sign-in, renewal, replay and sign-out of the workspace client, with the server's answers given in any order.

#include "platform/main_context.h"
#include "remote/remote_workspace.h"
#include "tests/remote/support/remote_workspace_rig.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {
namespace {

using Kind = RemoteWorkspaceFailure::Kind;
using Lines = std::vector<std::string>;
using test::object;
using test::signInAnswer;
using test::tokenA;
using test::tokenB;
using test::tokenC;
using test::WorkspaceRig;

// What resume answers when there is no session to restore; this is an ordinary answer, not a
// failure.
constexpr const char* notSignedIn = R"({"ok":false})";

std::string accountOf(const json::object& record) { return std::string(record.at("accountId").as_string()); }

long countOf(const Lines& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

// After this, nothing reaches the server without a new sign-in.
void expectNoSession(WorkspaceRig& rig) {
    // Earlier requests stay in the sent list, so the check is that it does not grow.
    const std::size_t before = rig.server->sent().size();
    auto call = rig.start(rig.workspace->native("manual", "load"));
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(call->finished);
    EXPECT_EQ(call->kind(), Kind::unauthenticated);
    EXPECT_EQ(rig.server->sent().size(), before);
}

// The remember value decides where the new session lives: false keeps it in memory only, true
// stores both token and login, and no value stores the token without the login. Each row goes
// through a whole life: an old session given up, a sign-in, a request and a restart.
TEST(WorkspaceSignIn, KeepsTheSessionWhereRememberSaysAndGivesUpTheOldOne) {
    struct Row {
        const char* name;
        std::optional<bool> remember;
        bool tokenInVault;
        bool loginKept;
    };
    for (const Row& row : {Row{"for this run only", false, false, false}, Row{"remembered", true, true, true},
                           Row{"token only", std::nullopt, true, false}}) {
        SCOPED_TRACE(row.name);
        WorkspaceRig rig;
        rig.kept();
        auto signIn = rig.start(rig.workspace->login("bob", "pa ss", row.remember));

        // The earlier session is gone before the new sign-in goes out, and its token is revoked.
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        // Forgetting the old login matters even when the new one is not to be remembered: left in
        // place, it could later renew a session of the earlier account.
        EXPECT_EQ(rig.logins->stored, std::nullopt);
        // Only the revocation is waiting. The new sign-in is held until it has been answered, as
        // the next steps show.
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/logout a"});
        // The token to revoke travels in the header, so the body is an empty object.
        EXPECT_TRUE(json::equal(rig.lastBody(), json::object()));
        rig.reply("POST /auth/logout a", 200);
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/login"});
        EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"username":"bob","password":"pa ss"})")));
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u2"));

        ASSERT_TRUE(signIn->finished);
        ASSERT_TRUE(signIn->answer);
        EXPECT_EQ(accountOf(*signIn->answer), "u2");
        EXPECT_EQ(rig.tokens->stored, row.tokenInVault ? std::optional(tokenB) : std::nullopt);
        if (row.loginKept) {
            ASSERT_TRUE(rig.logins->stored);
            // The account comes from the server's answer and is not typed by the user. A later
            // renewal is checked against it.
            EXPECT_TRUE(json::equal(json::parse(*rig.logins->stored).value(),
                                    object(R"({"identifier":"bob","password":"pa ss","account":"u2"})")));
        } else {
            EXPECT_EQ(rig.logins->stored, std::nullopt);
        }

        // Wherever it is kept, the new token carries the next request.
        auto call = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual b", 200, R"({"sections":[]})");
        ASSERT_TRUE(call->answer);

        // After a restart only a session kept in the vault can be resumed.
        auto restarted = RemoteWorkspace::create(WorkspaceRig::base, {"workspace.test"}, rig.tokens, rig.logins,
                                                 rig.server);
        // The second workspace shares the vaults and the server with the first but none of its
        // memory, which is what makes this a restart. With remember false both vaults are empty,
        // so resume answers without sending a request.
        auto resumed = rig.start(restarted->resume());
        if (row.tokenInVault) {
            // The account record is not kept with the token; resume asks for it again, which also
            // tests the token.
            rig.reply("GET /me b", 200, R"({"user":{"id":"u2"}})");
            ASSERT_TRUE(resumed->answer);
            EXPECT_EQ(accountOf(*resumed->answer), "u2");
        } else {
            ASSERT_TRUE(resumed->answer);
            EXPECT_TRUE(json::equal(*resumed->answer, object(notSignedIn)));
            EXPECT_EQ(rig.waiting(), Lines{});
        }
    }
}

TEST(WorkspaceSignIn, AnswersTheAccountRecordOfTheServersUser) {
    // A user with nothing but an id gets the name Cont ZEL, the role Angajat and an empty
    // department. The manual member is always answered as an empty object in these rows, even
    // where the server sent {"x":1}.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":"u1"})",
         R"({"ok":true,"accountId":"u1","displayName":"Cont ZEL","role":"Angajat","department":"","manual":{}})"},
        {R"({"id":"u1","display_name":"Ana Pop","role":"Manager","department":"Achiziții","manual":{"x":1}})",
         R"({"ok":true,"accountId":"u1","displayName":"Ana Pop","role":"Manager","department":"Achiziții","manual":{}})"},
        // Name and role are copied whatever they hold; a department must be text.
        {R"({"id":"u1","display_name":null,"role":7,"department":5})",
         R"({"ok":true,"accountId":"u1","displayName":null,"role":7,"department":"","manual":{}})"},
    };
    for (const auto& [user, record] : cases) {
        SCOPED_TRACE(user);
        WorkspaceRig rig;
        auto signIn = rig.start(rig.workspace->login("ana", "pw", false));
        rig.reply("POST /auth/login", 200, R"({"token":")" + tokenA + R"(","user":)" + user + "}");
        ASSERT_TRUE(signIn->answer);
        EXPECT_TRUE(json::equal(*signIn->answer, object(record))) << json::serialize(*signIn->answer).value();
    }
}

// The old session is given up before the new sign-in is tried, so a refusal does not lead back to
// it: the client ends with no session at all.
TEST(WorkspaceSignIn, ARefusedSignInLeavesTheClientSignedOutWithTheOldSessionRevoked) {
    // Completes the row that opens with {"token":5. The user in it is valid, so only the token can
    // be the reason for the refusal.
    const std::string id = R"(,"user":{"id":"u1"}})";
    // A usable token is 64 lower-case hex digits: the rows try 63 and 65 of them, capitals, and a
    // g at the end. A 401 on a sign-in gets a text of its own and the server's words are dropped,
    // while the message of a 500 is passed on.
    const struct {
        const char* name;
        int status;
        std::string body;
        RemoteWorkspaceFailure expected;
    } cases[] = {
        {"wrong password", 401, R"({"error":"bad credentials"})",
         RemoteWorkspaceFailure::http(401, "Utilizator sau parolă incorectă.")},
        {"server error", 500, R"({"error":"Serverul este în mentenanță."})",
         RemoteWorkspaceFailure::http(500, "Serverul este în mentenanță.")},
        {"upper-case token", 200, signInAnswer(std::string(64, 'A'), "u1"), RemoteWorkspaceFailure::invalidResponse()},
        {"short token", 200, signInAnswer(std::string(63, 'a'), "u1"), RemoteWorkspaceFailure::invalidResponse()},
        {"long token", 200, signInAnswer(std::string(65, 'a'), "u1"), RemoteWorkspaceFailure::invalidResponse()},
        {"token not hex", 200, signInAnswer(std::string(63, 'a') + "g", "u1"), RemoteWorkspaceFailure::invalidResponse()},
        {"numeric token", 200, R"({"token":5)" + id, RemoteWorkspaceFailure::invalidResponse()},
        {"numeric user id", 200, R"({"token":")" + tokenB + R"(","user":{"id":7}})",
         RemoteWorkspaceFailure::invalidResponse()},
        {"no user", 200, R"({"token":")" + tokenB + R"("})", RemoteWorkspaceFailure::invalidResponse()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceRig rig;
        rig.kept();
        auto signIn = rig.start(rig.workspace->login("ana", "wrong", true));
        rig.reply("POST /auth/logout a", 200);
        rig.reply("POST /auth/login", row.status, row.body);
        ASSERT_TRUE(signIn->finished);
        EXPECT_EQ(signIn->failure(), row.expected) << signIn->failure().what();
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        // This sign-in asked to be remembered, so the empty vault also shows that a login is not
        // stored before the server has accepted it.
        EXPECT_EQ(rig.logins->stored, std::nullopt);
        expectNoSession(rig);
        auto resumed = rig.start(rig.workspace->resume());
        EXPECT_TRUE(json::equal(resumed->answer.value(), object(notSignedIn)));
    }
}

// The sign-in started last wins, even though the first is answered sooner. Each sign-in has to
// notice on its answer that it has been overtaken.
TEST(WorkspaceSignIn, ASecondSignInOvertakesTheFirstWhoseTokenIsRevoked) {
    WorkspaceRig rig;
    auto first = rig.start(rig.workspace->login("ana", "pw", true));
    auto second = rig.start(rig.workspace->login("bob", "pw2", true));
    ASSERT_EQ(rig.waiting(), (Lines{"POST /auth/login", "POST /auth/login"}));

    rig.reply("POST /auth/login", 200, signInAnswer(tokenA, "u1"));  // the first one's answer
    // The first answer was valid, so tokenA now exists at the server. As no session will use it,
    // it is revoked before the first call ends.
    ASSERT_EQ(rig.waiting(), (Lines{"POST /auth/login", "POST /auth/logout a"}));
    rig.reply("POST /auth/logout a", 200);
    EXPECT_EQ(first->kind(), Kind::sessionChanged);
    EXPECT_STREQ(first->failure().what(), "Sesiunea s-a schimbat. Reîncarcă datele.");
    EXPECT_EQ(rig.tokens->stored, std::nullopt);
    EXPECT_EQ(rig.logins->stored, std::nullopt);

    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u2"));
    ASSERT_TRUE(second->answer);
    EXPECT_EQ(rig.tokens->stored, tokenB);
    // The overtaken sign-in has written nothing, so the login that is kept is the one of the
    // second.
    EXPECT_NE(rig.logins->stored.value().find("bob"), std::string::npos);
}

// Both requests left with tokenA and both are rejected. The first 401 starts the renewal and the
// second joins it, so a single sign-in goes out and both replays use its token.
TEST(WorkspaceSession, TwoRequestsRejectedTogetherShareOneRenewal) {
    WorkspaceRig rig;
    rig.kept();
    auto first = rig.start(rig.workspace->native("manual", "load"));
    auto second = rig.start(rig.workspace->native("tasks", "recipients", object(R"({"task":"t1"})")));
    rig.reply("POST /native/manual a", 401);
    // This 401 comes in while the renewal is still waiting for its answer; joining must work at
    // that moment.
    rig.reply("POST /native/tasks a", 401);

    ASSERT_EQ(rig.waiting(), Lines{"POST /auth/login"});
    EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"username":"ana","password":"pw"})")));
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
    EXPECT_EQ(rig.tokens->stored, tokenB);
    EXPECT_EQ(rig.logins->stored, test::rememberedAna);

    // Both replays go out as soon as the renewal is done, in the order in which the requests were
    // first made.
    ASSERT_EQ(rig.waiting(), (Lines{"POST /native/manual b", "POST /native/tasks b"}));
    EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"action":"recipients","payload":{"task":"t1"}})")));
    // The answers are given in reverse order, which shows that each replay reports to its own
    // caller.
    rig.reply("POST /native/tasks b", 200, R"({"recipients":["u2"]})");
    rig.reply("POST /native/manual b", 200, R"({"sections":[]})");
    EXPECT_TRUE(json::equal(second->answer.value(), object(R"({"recipients":["u2"]})")));
    EXPECT_TRUE(json::equal(first->answer.value(), object(R"({"sections":[]})")));
}

// Here the renewal is already over when the second 401 arrives. That 401 concerns tokenA, while
// tokenB is now the current one, so the request is simply sent again with tokenB. Signing in again
// would replace a token that has not been rejected.
TEST(WorkspaceSession, ARequestRejectedAfterARenewalUsesTheNewerTokenWithoutSigningInAgain) {
    WorkspaceRig rig;
    rig.kept();
    auto first = rig.start(rig.workspace->native("manual", "load"));
    auto second = rig.start(rig.workspace->accounts(std::nullopt));
    rig.reply("POST /native/manual a", 401);
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
    rig.reply("POST /native/manual b", 200);
    ASSERT_TRUE(first->answer);

    rig.reply("GET /accounts a", 401);  // rejected with the token that was already replaced
    ASSERT_EQ(rig.waiting(), Lines{"GET /accounts b"});
    rig.reply("GET /accounts b", 200, R"({"accounts":[]})");
    ASSERT_TRUE(second->answer);
    // Two requests were rejected, but only the first of them cost a sign-in.
    EXPECT_EQ(countOf(rig.sent(), "POST /auth/login"), 1);
    EXPECT_EQ(rig.tokens->stored, tokenB);
}

// After a renewal a request is sent again only when it is known to be a read: a GET, the action
// load of a module, or recipients of tasks. The same recipients on drive is not replayed, and
// neither is Load with a capital. A POST to accounts counts as a write even when its body says
// load.
TEST(WorkspaceSession, ReplaysOnlyRequestsThatChangeNothing) {
    using Call = std::function<Task<json::object>(RemoteWorkspace&)>;
    const struct {
        const char* request;
        Call call;
        bool replayed;
    } cases[] = {
        {"POST /native/manual", [](RemoteWorkspace& w) { return w.native("manual", "load"); }, true},
        {"POST /native/tasks", [](RemoteWorkspace& w) { return w.native("tasks", "recipients"); }, true},
        {"POST /native/tasks", [](RemoteWorkspace& w) { return w.native("tasks", "save"); }, false},
        {"POST /native/drive", [](RemoteWorkspace& w) { return w.native("drive", "recipients"); }, false},
        {"POST /native/manual", [](RemoteWorkspace& w) { return w.native("manual", "Load"); }, false},
        {"GET /accounts", [](RemoteWorkspace& w) { return w.accounts(std::nullopt); }, true},
        {"POST /accounts", [](RemoteWorkspace& w) { return w.accounts(object(R"({"action":"load"})")); }, false},
        {"GET /projects", [](RemoteWorkspace& w) { return w.projects("load"); }, true},
        {"POST /projects", [](RemoteWorkspace& w) { return w.projects("add", object(R"({"name":"Hala"})")); }, false},
        {"GET /purchase-sheets", [](RemoteWorkspace& w) { return w.purchases("syncMembers"); }, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.request);
        WorkspaceRig rig;
        rig.kept();
        auto call = rig.start(row.call(*rig.workspace));
        // A copy of the first body is taken now, to be compared with that of the replay, which
        // must be the same apart from the token in its header.
        const std::optional<std::string> body = rig.server->sent().at(0).body;
        rig.reply(std::string(row.request) + " a", 401);
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        if (row.replayed) {
            ASSERT_EQ(rig.waiting(), Lines{std::string(row.request) + " b"});
            EXPECT_EQ(rig.server->sent().back().body, body);
            rig.reply(std::string(row.request) + " b", 200, R"({"ok":true})");
            EXPECT_TRUE(json::equal(call->answer.value(), object(R"({"ok":true})")));
        } else {
            // The session is renewed and kept; the user repeats the action, nothing is sent twice.
            EXPECT_EQ(call->kind(), Kind::restored);
            EXPECT_STREQ(call->failure().what(), "Sesiunea a fost restabilită. Reîncearcă acțiunea.");
            EXPECT_EQ(rig.sent(), (Lines{std::string(row.request) + " a", "POST /auth/login"}));
            EXPECT_EQ(rig.tokens->stored, tokenB);
        }
    }
}

// A request gets one renewal. If its replay is rejected too, the client gives up and does not sign
// in again, as a server that keeps refusing would otherwise hold it in a loop.
TEST(WorkspaceSession, AReplayRejectedAgainDropsTheRenewedToken) {
    WorkspaceRig rig;
    rig.kept();
    auto call = rig.start(rig.workspace->projects("load"));
    rig.reply("GET /projects a", 401);
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
    rig.reply("GET /projects b", 401);
    EXPECT_EQ(call->kind(), Kind::unauthenticated);
    // The fresh tokenB was rejected as well, so it is not left for the next request or the next
    // start.
    EXPECT_EQ(rig.tokens->stored, std::nullopt);
    EXPECT_EQ(rig.sent(), (Lines{"GET /projects a", "POST /auth/login", "GET /projects b"}));
}

// A renewal needs a login whose identifier, password and account are all there as text. Whatever
// is wrong with it, the caller sees the same expired session: neither the parse error nor the
// vault's failure shows through, and no sign-in is attempted.
TEST(WorkspaceSession, WithoutAUsableRememberedLoginA401EndsTheSession) {
    const struct {
        const char* name;
        std::optional<std::string> login;
        bool unreadable;
    } cases[] = {
        {"none", std::nullopt, false},
        {"not JSON", "{\"identifier\":", false},
        {"no account", R"({"identifier":"ana","password":"pw"})", false},
        {"numeric account", R"({"identifier":"ana","password":"pw","account":1})", false},
        {"vault unreadable", test::rememberedAna, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceRig rig;
        // Puts only the token in place; the login vault is then filled by the row.
        rig.kept(false);
        rig.logins->stored = row.login;
        // The last row holds a good login, so only the failing read can be what ends the session.
        rig.logins->failRead = row.unreadable;
        auto call = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual a", 401);
        ASSERT_TRUE(call->finished);
        EXPECT_EQ(call->kind(), Kind::unauthenticated);
        EXPECT_STREQ(call->failure().what(), "Sesiunea a expirat. Autentifică-te din nou.");
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        expectNoSession(rig);
    }
}

// What happens to the remembered login depends on what the failure says about it. A refused
// password, or an answer for another account, means that it no longer leads to this account, so it
// is forgotten. A 503 or a malformed answer says nothing about the login, so it stays for a later
// try. The rejected token is dropped in every row.
TEST(WorkspaceSession, AFailedRenewalForgetsTheLoginOnlyWhenItNoLongerWorks) {
    const struct {
        const char* name;
        int status;
        std::string body;
        RemoteWorkspaceFailure expected;
        bool loginKept;
        // Set where the sign-in brought a valid token that may not be used: the answer is for u9
        // while the login was kept for u1, so tokenB is revoked. The malformed answer has no
        // usable token to give back.
        bool revoked;
    } cases[] = {
        {"password refused", 401, "{}", RemoteWorkspaceFailure::unauthenticated(), false, false},
        {"another account", 200, signInAnswer(tokenB, "u9"), RemoteWorkspaceFailure::sessionChanged(), false, true},
        {"server error", 503, R"({"error":"Indisponibil."})", RemoteWorkspaceFailure::http(503, "Indisponibil."), true,
         false},
        {"malformed answer", 200, R"({"token":"b"})", RemoteWorkspaceFailure::invalidResponse(), true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceRig rig;
        rig.kept();
        auto call = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual a", 401);
        rig.reply("POST /auth/login", row.status, row.body);
        if (row.revoked) {
            ASSERT_EQ(rig.waiting(), Lines{"POST /auth/logout b"});
            rig.reply("POST /auth/logout b", 200);
        }
        ASSERT_TRUE(call->finished);
        EXPECT_EQ(call->failure(), row.expected);
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        EXPECT_EQ(rig.logins->stored.has_value(), row.loginKept);
        // Where the login was kept, a new renewal is still possible, so the client need not be
        // signed out there.
        if (!row.loginKept) expectNoSession(rig);
    }
}

// A sign-out empties both vaults before the server has answered, so the session ends here whatever
// becomes of its revocation. It does not wait for the request that is still open.
TEST(WorkspaceSession, ASignOutWhileARequestWaitsTurnsItsAnswerIntoSessionChanged) {
    WorkspaceRig rig;
    rig.kept();
    auto call = rig.start(rig.workspace->native("manual", "load"));
    auto signOut = rig.start(rig.workspace->logout());
    EXPECT_EQ(rig.tokens->stored, std::nullopt);
    EXPECT_EQ(rig.logins->stored, std::nullopt);
    ASSERT_EQ(rig.waiting(), (Lines{"POST /native/manual a", "POST /auth/logout a"}));

    // A revocation that fails is no failure of the sign-out.
    rig.replyFailure("POST /auth/logout a", std::make_exception_ptr(
                                                GLibError(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "refused")));
    ASSERT_TRUE(signOut->finished);
    EXPECT_FALSE(signOut->error);

    // The answer is a good one, but it belongs to a session that is over, so the caller gets
    // sessionChanged in place of the data.
    rig.reply("POST /native/manual a", 200, R"({"sections":[]})");
    EXPECT_EQ(call->kind(), Kind::sessionChanged);
    expectNoSession(rig);
    auto resumed = rig.start(rig.workspace->resume());
    EXPECT_TRUE(json::equal(resumed->answer.value(), object(notSignedIn)));
}

// An answer is tied to the session that asked for it, not just to there being one: the sections
// fetched for the first user must not show up under the account of the second.
TEST(WorkspaceSession, AnAnswerOfTheOlderSessionIsRefusedAfterANewSignIn) {
    WorkspaceRig rig;
    rig.kept();
    auto call = rig.start(rig.workspace->native("manual", "load"));
    auto signIn = rig.start(rig.workspace->login("bob", "pw2", false));
    rig.reply("POST /auth/logout a", 200);
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u2"));
    ASSERT_TRUE(signIn->answer);

    rig.reply("POST /native/manual a", 200, R"({"sections":["of ana"]})");
    EXPECT_EQ(call->kind(), Kind::sessionChanged);
    // A 401 of the older session does not touch the new one either.
    auto again = rig.start(rig.workspace->native("tasks", "load"));
    // The refused answer has left the new session alone, and its token goes out with the next
    // request.
    ASSERT_EQ(rig.waiting(), Lines{"POST /native/tasks b"});
    rig.reply("POST /native/tasks b", 200);
    ASSERT_TRUE(again->answer);
}

// The session changes while a renewal is waiting for its sign-in. Whatever that sign-in brings,
// the renewal may neither store its own token nor remove what a newer session has stored.
TEST(WorkspaceSession, ARenewalOvertakenByASignOutOrSignInKeepsNothingOfItsOwn) {
    {
        SCOPED_TRACE("sign-out");
        WorkspaceRig rig;
        rig.kept();
        auto call = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual a", 401);
        auto signOut = rig.start(rig.workspace->logout());
        ASSERT_TRUE(signOut->finished);  // the rejected token was already dropped: nothing to revoke
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        // The sign-out had no token to revoke, but the renewal has since been given one. It is the
        // renewal that must give tokenB back, as nothing else knows of it.
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/logout b"});
        rig.reply("POST /auth/logout b", 200);
        EXPECT_EQ(call->kind(), Kind::sessionChanged);
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        EXPECT_EQ(rig.logins->stored, std::nullopt);
    }
    {
        SCOPED_TRACE("sign-in, renewal refused");
        WorkspaceRig rig;
        rig.kept();
        auto call = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual a", 401);
        auto signIn = rig.start(rig.workspace->login("bob", "pw2", true));
        // The first of the two is the renewal with the old login, the second the new sign-in. No
        // revocation comes before them, because the 401 had already dropped tokenA.
        ASSERT_EQ(rig.waiting(), (Lines{"POST /auth/login", "POST /auth/login"}));
        // The two waiting lines read the same and reply takes the earlier, so the new sign-in is
        // answered by its position. It finishes first, while the renewal is still open.
        rig.server->answer(1, test::jsonResponse(200, signInAnswer(tokenC, "u2"), rig.server->waitingRequest(1).url));
        ASSERT_TRUE(signIn->answer);
        // The remembered password of the older session is refused: bob's remembered login stays.
        rig.reply("POST /auth/login", 401);
        // The refusal ends only the request that was waiting for it. A refused renewal otherwise
        // empties the login vault, which here would delete the login of the newer session.
        EXPECT_EQ(call->kind(), Kind::unauthenticated);
        EXPECT_EQ(rig.tokens->stored, tokenC);
        EXPECT_NE(rig.logins->stored.value().find("bob"), std::string::npos);
        // And the new session renews on its own.
        auto next = rig.start(rig.workspace->native("manual", "load"));
        rig.reply("POST /native/manual c", 401);
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/login"});
        // This renewal uses the login of the newer session, so nothing of the earlier, refused one
        // has stayed behind in memory.
        EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"username":"bob","password":"pw2"})")));
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u2"));
        rig.reply("POST /native/manual b", 200);
        ASSERT_TRUE(next->answer);
    }
}

// A session that cannot be kept as asked is not kept at all: a failing save makes the whole
// sign-in fail, although the server has accepted it. The user is not left with a session that
// would be gone after a restart.
TEST(WorkspaceSession, KeepingASessionFailsWithStorageAndGivesUpItsToken) {
    const struct {
        const char* name;
        std::optional<bool> remember;
        bool tokenSaveFails;
        bool loginSaveFails;
    } cases[] = {
        {"token vault, remembered", true, true, false},
        {"login vault", true, false, true},
        {"token vault, not remembered", std::nullopt, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceRig rig;
        rig.tokens->failSave = row.tokenSaveFails;
        rig.logins->failSave = row.loginSaveFails;
        auto signIn = rig.start(rig.workspace->login("ana", "pw", row.remember));
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        // This rig starts without a session, so the revocation is that of the new tokenB and not
        // of an older one.
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/logout b"});
        rig.reply("POST /auth/logout b", 200);
        EXPECT_EQ(signIn->kind(), Kind::storage);
        EXPECT_STREQ(signIn->failure().what(), "Sesiunea nu a putut fi păstrată în inelul de chei.");
        // Whichever of the two saves failed, both vaults end up empty, so no half of the session
        // is left to be resumed.
        EXPECT_EQ(rig.tokens->stored, std::nullopt);
        EXPECT_EQ(rig.logins->stored, std::nullopt);
        expectNoSession(rig);
    }

    // A renewed token that cannot be kept is revoked as well.
    WorkspaceRig rig;
    rig.kept();
    auto call = rig.start(rig.workspace->native("manual", "load"));
    // Saving starts to fail only now, with the session already in place, so it is the renewal's
    // save that is hit.
    rig.tokens->failSave = true;
    rig.reply("POST /native/manual a", 401);
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
    rig.reply("POST /auth/logout b", 200);
    EXPECT_EQ(call->kind(), Kind::storage);
}

// Giving up a session goes on when the vaults cannot be cleared, since the user could otherwise
// neither sign in nor out. The old token then stays in its vault, and the client must not fall
// back on it.
TEST(WorkspaceSession, DiscardingASessionIgnoresVaultsThatFail) {
    WorkspaceRig rig;
    rig.kept();
    rig.tokens->failClear = rig.logins->failClear = true;
    // With remember false the new token is held in memory only, next to a vault that still holds
    // tokenA.
    auto signIn = rig.start(rig.workspace->login("ana", "pw", false));
    rig.reply("POST /auth/logout a", 200);
    rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
    ASSERT_TRUE(signIn->answer);

    // The session in memory comes before the stale vault.
    auto call = rig.start(rig.workspace->native("manual", "load"));
    rig.reply("POST /native/manual b", 200);
    ASSERT_TRUE(call->answer);

    auto signOut = rig.start(rig.workspace->logout());
    ASSERT_EQ(rig.waiting(), Lines{"POST /auth/logout b"});
    // An error status counts no more than a lost connection would: the sign-out still succeeds.
    rig.reply("POST /auth/logout b", 500);
    ASSERT_TRUE(signOut->finished);
    EXPECT_FALSE(signOut->error);
    // The vaults still refuse to be cleared, so the client has to know by itself that the session
    // is over; reading them again would bring it back.
    expectNoSession(rig);

    // Forgetting a refused remembered password is keeping state: its failure reaches the page.
    WorkspaceRig refused;
    refused.kept();
    refused.logins->failClear = true;
    auto renewing = refused.start(refused.workspace->native("manual", "load"));
    refused.reply("POST /native/manual a", 401);
    refused.reply("POST /auth/login", 401);
    // With a vault that works, the same two 401 answers end in unauthenticated.
    EXPECT_EQ(renewing->kind(), Kind::storage);
}

// A kept token is tried first, by asking for the user with GET /me. A 401 on it goes through the
// same renewal and replay as other reads. Without a token the remembered login is used to sign in
// before the user is asked for.
TEST(WorkspaceResume, RestoresASessionKeptByAnEarlierRun) {
    {
        SCOPED_TRACE("nothing kept");
        WorkspaceRig rig;
        auto resumed = rig.start(rig.workspace->resume());
        EXPECT_TRUE(json::equal(resumed->answer.value(), object(notSignedIn)));
        // A token vault that cannot be read is treated like an empty one, so the start leads to
        // the sign-in page and not to an error.
        rig.tokens->failRead = true;
        resumed = rig.start(rig.workspace->resume());
        EXPECT_TRUE(json::equal(resumed->answer.value(), object(notSignedIn)));
        EXPECT_EQ(rig.sent(), Lines{});
    }
    {
        SCOPED_TRACE("token kept");
        WorkspaceRig rig;
        rig.kept(false);
        auto resumed = rig.start(rig.workspace->resume());
        rig.reply("GET /me a", 200, R"({"user":{"id":"u1","display_name":"Ana"}})");
        EXPECT_TRUE(json::equal(
            resumed->answer.value(),
            object(R"({"ok":true,"accountId":"u1","displayName":"Ana","role":"Angajat","department":"","manual":{}})")));
    }
    {
        SCOPED_TRACE("token rejected, login remembered");
        WorkspaceRig rig;
        rig.kept();
        auto resumed = rig.start(rig.workspace->resume());
        rig.reply("GET /me a", 401);
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        rig.reply("GET /me b", 200, R"({"user":{"id":"u1"}})");
        EXPECT_EQ(accountOf(resumed->answer.value()), "u1");
        EXPECT_EQ(rig.tokens->stored, tokenB);
    }
    {
        SCOPED_TRACE("only a login remembered");
        WorkspaceRig rig;
        rig.logins->stored = test::rememberedAna;
        auto resumed = rig.start(rig.workspace->resume());
        // There is no token to try, so the sign-in is the first request. The record still comes
        // from GET /me afterwards.
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        rig.reply("GET /me b", 200, R"({"user":{"id":"u1"}})");
        EXPECT_EQ(accountOf(resumed->answer.value()), "u1");
    }
    {
        SCOPED_TRACE("corrupt remembered login, no token");
        WorkspaceRig rig;
        rig.logins->stored = "not json";
        auto resumed = rig.start(rig.workspace->resume());
        // Unlike an empty vault, a damaged login is reported as a failure, because something was
        // kept but cannot be used.
        EXPECT_EQ(resumed->kind(), Kind::unauthenticated);
        EXPECT_EQ(rig.sent(), Lines{});
    }
    // The answer must hold a user object whose id is text. Anything else is reported as
    // invalidResponse and not taken for a missing session.
    for (const char* me : {R"({"user":{"id":1}})", R"({"user":"u1"})", "{}"}) {
        SCOPED_TRACE(me);
        WorkspaceRig rig;
        rig.kept();
        auto resumed = rig.start(rig.workspace->resume());
        rig.reply("GET /me a", 200, me);
        EXPECT_EQ(resumed->kind(), Kind::invalidResponse);
    }
}

// Activation stands outside the session: it carries no token even though the rig holds one, and
// leaves that token alone. Only stage, code, username and password are passed on, so extra is
// dropped. The username 7 is not text and is left out without failing the call.
TEST(WorkspaceActivation, SendsOnlyTheTextMembersWithoutAToken) {
    const std::pair<const char*, const char*> sent[] = {
        {R"({"stage":"check","code":"1234","username":"ana","password":"pw","extra":1})",
         R"({"stage":"check","code":"1234","username":"ana","password":"pw"})"},
        {R"({"stage":"create","code":"9","username":7})", R"({"stage":"create","code":"9"})"},
    };
    for (const auto& [input, body] : sent) {
        SCOPED_TRACE(input);
        WorkspaceRig rig;
        rig.kept();
        auto activation = rig.start(rig.workspace->activate(object(input)));
        ASSERT_EQ(rig.waiting(), Lines{"POST /auth/activate"});
        EXPECT_TRUE(json::equal(rig.lastBody(), object(body)));
        rig.reply("POST /auth/activate", 200, R"({"ok":true,"stage":"create"})");
        EXPECT_TRUE(json::equal(activation->answer.value(), object(R"({"ok":true,"stage":"create"})")));
        EXPECT_EQ(rig.tokens->stored, tokenA);  // the session is untouched
    }
    // Stage and code are the two members that must be right. The stage has to be check or create,
    // and the code has to be text, so the number 1234 is refused where "1234" passes. Nothing is
    // sent in these cases.
    for (const char* input : {R"({"stage":"check","code":1234})", R"({"stage":"reset","code":"1"})",
                              R"({"code":"1"})", R"({"stage":"check"})"}) {
        SCOPED_TRACE(input);
        WorkspaceRig rig;
        auto activation = rig.start(rig.workspace->activate(object(input)));
        EXPECT_EQ(activation->kind(), Kind::unsupported);
        EXPECT_EQ(rig.sent(), Lines{});
    }
}

}  // namespace
}  // namespace zel
