// The CRM session: sign-in outcomes, where the token is kept, renewal from a remembered login, replay after a
// 401, status judging, and interleavings with sign-in and sign-out.

#include "tests/crm/support/crm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zel {
namespace {

using test::CrmFixture;
using test::failureOf;
using test::parsed;
using test::runSync;

// Follows the life of a CRM session against a scripted server: sign-in puts the token in memory or
// in a vault, a 401 leads to a renewal from the remembered login, and reads are then sent again.
// Two stores matter and are checked apart, one for the token and one for the login with its user
// id. Most tests answer requests at once through a responder; the interleaving tests hold them and
// answer by position in the waiting list, which fixes the order of events. The exact list of sent
// requests is often the real assertion, since a wrong renewal, replay or revocation shows up
// there.
std::string loginBody(std::string_view token, std::string_view id = "7") {
    return R"({"token":")" + std::string(token) + R"(","user":{"id":)" + std::string(id) +
           R"(,"name":"Ana"},"expires_at":"2030-01-01T00:00:00Z"})";
}

// Turns the recorded requests into texts such as "POST auth/login" in the order they were sent, so
// one comparison checks methods, paths, order and number together.
std::vector<std::string> pathsOf(const std::vector<http::Request>& requests) {
    std::vector<std::string> paths;
    for (const http::Request& request : requests) paths.push_back(request.method + " " + CrmFixture::pathOf(request));
    return paths;
}

TEST(CrmFailureTexts, StatusesReadAsTheirTexts) {
    // An unexpected status puts its code in a general text, while 429 has a text of its own
    // without the code.
    EXPECT_EQ(CrmFailure::unexpected(502).description(), "CRM-ul a răspuns neașteptat (cod 502). Încearcă din nou.");
    EXPECT_EQ(CrmFailure::unexpected(429).description(),
              "Prea multe cereri către CRM. Așteaptă un minut și încearcă din nou.");
    EXPECT_EQ(CrmFailure::storage().description(), "Sesiunea CRM nu a putut fi păstrată în inelul de chei.");
    EXPECT_STREQ(CrmFailure::rejected("Refuzat.").what(), "Refuzat.");
}

// A base is refused without an address, without a token vault, or over plain http for an ordinary
// host. The scheme may be in capitals, and http is accepted for crm.test. The store for remembered
// logins may be null, as the last two lines show.
TEST(CrmBridgeCreation, RefusedBasesGiveNoBridge) {
    auto vault = std::make_shared<ReviewWorkspaceSession>();
    EXPECT_FALSE(CrmBridge::create(Url::parse("http://crm.example.com"), vault, nullptr));
    EXPECT_FALSE(CrmBridge::create(std::nullopt, vault, nullptr));
    EXPECT_FALSE(CrmBridge::create(Url::parse("https://crm.example.com"), nullptr, nullptr));
    EXPECT_TRUE(CrmBridge::create(Url::parse("HTTPS://crm.example.com"), vault, nullptr));
    EXPECT_TRUE(CrmBridge::create(Url::parse("http://crm.test:8080"), vault, nullptr));
}

TEST(CrmSignIn, RefusedAndUnusableAnswers) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        CrmFailure expected;
    };
    const std::string refused = "Autentificarea în CRM a fost refuzată.";
    // A 200 whose token can't be used reads as a network failure. The doubled backslash puts a
    // JSON escape in the body, so the token parsed from it holds a real line break. A 201 fails
    // even with a good token. For 401, 403 and 422 the server's message is used if it is a text;
    // otherwise a fixed sentence takes its place.
    const Row rows[] = {
        {"token without the prefix", 200, loginBody("abcdef123"), CrmFailure::network()},
        {"token with a line break", 200, loginBody("zcrm1_a\\nb"), CrmFailure::network()},
        {"no token", 200, R"({"user":{"id":7}})", CrmFailure::network()},
        {"created", 201, loginBody("zcrm1_new"), CrmFailure::unexpected(201)},
        {"server error", 500, "", CrmFailure::unexpected(500)},
        {"422 with message", 422, R"({"message":"Parola nu este corectă."})",
         CrmFailure::rejected("Parola nu este corectă.")},
        {"422 without message", 422, "{}", CrmFailure::rejected(refused)},
        {"422 numeric message", 422, R"({"message":5})", CrmFailure::rejected(refused)},
        {"401", 401, "", CrmFailure::rejected(refused)},
        {"403 not json", 403, "Forbidden", CrmFailure::rejected(refused)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CrmFixture crm;
        crm.respond([&](const std::string&, const http::Request&) { return test::answer(row.status, row.body); });
        // Signs in with remembering on, so the two empty stores below mean that a failed sign-in
        // saves nothing, not that saving was never asked for.
        EXPECT_EQ(failureOf(crm.bridge->login("ana@firma.ro", "parola", true)), row.expected);
        EXPECT_FALSE(crm.vault->stored);
        EXPECT_FALSE(crm.remembered->stored);
        // Nothing was kept: the next request fails before anything goes out.
        const std::size_t sent = crm.client->sent().size();
        EXPECT_EQ(failureOf(crm.bridge->me()), CrmFailure::unauthorized());
        // Compared with the count taken after the sign-in, because the sign-in attempt is itself
        // in the list.
        EXPECT_EQ(crm.client->sent().size(), sent);
    }
}

// One bridge signs in twice, first without and then with remembering, so the second half also
// shows what becomes of the session it replaces.
TEST(CrmSignIn, KeepsTheTokenWhereTheFlagSays) {
    CrmFixture crm;
    crm.respond([](const std::string& path, const http::Request&) {
        if (path == "auth/login") return test::answer(200, loginBody("zcrm1_one", "7"));
        return test::answer(200, R"({"user":{"id":7}})");
    });
    const json::object result = runSync(crm.bridge->login("ana@firma.ro", "p@rolă", false));
    // The token is taken out of the result: the page gets the user and the expiry but never the
    // secret.
    EXPECT_TRUE(json::equal(result, parsed(R"({"user":{"id":7,"name":"Ana"},"expires_at":"2030-01-01T00:00:00Z"})")));
    const http::Request& login = crm.client->sent().at(0);
    EXPECT_EQ(login.url, std::string(test::crmApi) + "auth/login");
    EXPECT_FALSE(test::headerOf(login, "Authorization"));
    EXPECT_TRUE(json::equal(test::bodyOf(login), parsed(R"({"email":"ana@firma.ro","password":"p@rolă",
                                                              "device":"Dozorurevav ZEL Linux"})")));
    EXPECT_FALSE(crm.vault->stored);  // memory only
    EXPECT_FALSE(crm.remembered->stored);
    // The vault is empty, so the token in the next header can only come from the bridge's memory.
    runSync(crm.bridge->me());
    EXPECT_EQ(test::headerOf(crm.client->sent().back(), "Authorization"), "Bearer zcrm1_one");

    // Remembered: the token in its vault, the login with the user id as text in the other.
    crm.respond([](const std::string& path, const http::Request&) {
        return path == "auth/login" ? test::answer(200, R"({"token":"zcrm1_two","user":{"id":42}})")
                                    : test::answer(200);
    });
    const json::object second = runSync(crm.bridge->login("ana@firma.ro", "p@rolă", true));
    // This answer had no expires_at; the result carries it as null, so the page finds the key
    // either way.
    EXPECT_TRUE(json::equal(second, parsed(R"({"user":{"id":42},"expires_at":null})")));
    EXPECT_EQ(crm.vault->stored, "zcrm1_two");
    ASSERT_TRUE(crm.remembered->stored);
    EXPECT_TRUE(json::equal(parsed(*crm.remembered->stored),
                            parsed(R"({"identifier":"ana@firma.ro","password":"p@rolă","account":"42"})")));
    // The earlier session's token was revoked.
    EXPECT_EQ(pathsOf(crm.client->sent()),
              (std::vector<std::string>{"POST auth/login", "GET auth/me", "POST auth/logout", "POST auth/login"}));
    // Position 2 is that revocation. It still carries the old token, which is how the server knows
    // which session to end.
    EXPECT_EQ(test::headerOf(crm.client->sent().at(2), "Authorization"), "Bearer zcrm1_one");
    EXPECT_TRUE(json::equal(test::bodyOf(crm.client->sent().at(2)), json::object{}));
}

// A remembered login is stored with its user id, which a later renewal compares with the id it
// gets back. Without an id there is nothing to compare, so the sign-in fails, and the token the
// server has already issued is revoked instead of being left open.
TEST(CrmSignIn, AnswerWithoutUserIdCannotBeRemembered) {
    CrmFixture crm;
    crm.respond([](const std::string& path, const http::Request&) {
        return path == "auth/login" ? test::answer(200, R"({"token":"zcrm1_x","user":{"name":"Ana"}})")
                                    : test::answer(200);
    });
    EXPECT_EQ(failureOf(crm.bridge->login("ana@firma.ro", "p", true)), CrmFailure::network());
    EXPECT_EQ(pathsOf(crm.client->sent()), (std::vector<std::string>{"POST auth/login", "POST auth/logout"}));
    EXPECT_EQ(test::headerOf(crm.client->sent().back(), "Authorization"), "Bearer zcrm1_x");
    EXPECT_FALSE(crm.vault->stored);
    EXPECT_FALSE(crm.remembered->stored);

    // The same answer is good enough when nothing is to be remembered, since no id has to be
    // stored.
    const json::object result = runSync(crm.bridge->login("ana@firma.ro", "p", false));
    EXPECT_TRUE(json::equal(result, parsed(R"({"user":{"name":"Ana"},"expires_at":null})")));
}

// The login is saved before the token. When the token's save then fails, both steps are undone:
// the login is removed and the new token is revoked at the server.
TEST(CrmSignIn, FailingVaultRevokesTheNewToken) {
    CrmFixture crm;
    crm.respond([](const std::string& path, const http::Request&) {
        return path == "auth/login" ? test::answer(200, loginBody("zcrm1_new")) : test::answer(200);
    });
    crm.vault->failSave = true;
    // Written out instead of using failureOf, because the vault's own failure type comes through
    // here and not a CrmFailure.
    try {
        runSync(crm.bridge->login("ana@firma.ro", "p", true));
        ADD_FAILURE() << "expected the vault's failure";
    } catch (const RemoteWorkspaceFailure& failure) {
        EXPECT_EQ(failure, RemoteWorkspaceFailure::storage());
    }
    EXPECT_FALSE(crm.remembered->stored);  // the login saved first is taken back
    EXPECT_EQ(pathsOf(crm.client->sent()), (std::vector<std::string>{"POST auth/login", "POST auth/logout"}));
}

// A kept token that the server now refuses, and a remembered login for user 7.
struct ExpiredSession : CrmFixture {
    // Fills both stores without any request. No responder is set yet: a test calls serve() or
    // gives its own first.
    ExpiredSession() {
        keepSession("zcrm1_old");
        RememberedLogin{"ana@firma.ro", "p", "7"}.save(remembered.get());
    }
    // Pasted into the answer's JSON as it stands, so a test can pick the type as well as the
    // value: 7 is a number, "7" in quotes a text, null no user.
    std::string renewedId = "7";
    int loginStatus = 200;

    // The responder reads renewedId and loginStatus through this at each request, so a test can
    // change them after calling serve(). A request carrying the new token gets rows; one with the
    // old token gets a 401, which is what sets off a renewal.
    void serve() {
        respond([this](const std::string& path, const http::Request& request) {
            if (path == "auth/login") return test::answer(loginStatus, loginBody("zcrm1_new", renewedId));
            if (path == "auth/logout") return test::answer(200);
            return test::headerOf(request, "Authorization") == "Bearer zcrm1_new" ? test::answer(200, R"({"rows":[1]})")
                                                                                  : test::answer(401);
        });
    }
};

TEST(CrmRenewal, SameUserAsNumberOrTextKeepsTheSessionAndReplaysReads) {
    // The login was stored with the text "7". A number, a text and 7.0 must all match it, or a
    // change in how the server writes ids would sign users out.
    for (const char* id : {"7", "\"7\"", "7.0"}) {
        SCOPED_TRACE(id);
        ExpiredSession crm;
        crm.renewedId = id;
        crm.serve();
        EXPECT_TRUE(json::equal(runSync(crm.bridge->get("crm/lists", {})), parsed(R"({"rows":[1]})")));
        // The refused read, the renewal, and the same read again. The caller sees just the last
        // answer.
        EXPECT_EQ(pathsOf(crm.client->sent()),
                  (std::vector<std::string>{"GET crm/lists", "POST auth/login", "GET crm/lists"}));
        EXPECT_EQ(crm.vault->stored, "zcrm1_new");
        EXPECT_TRUE(crm.remembered->stored);
    }
}

// After the renewal a write is not sent again by itself. It ends with restored(), which tells the
// caller that the session is back and the action has to be repeated.
TEST(CrmRenewal, WritesAreNotReplayed) {
    ExpiredSession crm;
    crm.serve();
    EXPECT_EQ(failureOf(crm.bridge->updateStatus("crm/clients/c1/status", "Câștigat")), CrmFailure::restored());
    EXPECT_EQ(pathsOf(crm.client->sent()), (std::vector<std::string>{"POST crm/clients/c1/status", "POST auth/login"}));
    EXPECT_EQ(crm.vault->stored, "zcrm1_new");  // the renewed session is kept for the user's retry
    runSync(crm.bridge->updateStatus("crm/clients/c1/status", "Câștigat"));
    // The third request is the repeated write. It goes out with the renewed token, so no further
    // sign-in is needed.
    EXPECT_EQ(crm.client->sent().size(), 3u);
}

TEST(CrmRenewal, AnotherOrNoUserForgetsTheLoginAndRevokes) {
    // Another user, an empty id and no id are treated alike: the session can't be shown to belong
    // to user 7, so the renewed token is revoked, both stores are emptied and the read is not
    // replayed.
    for (const char* id : {"8", "\"\"", "null"}) {
        SCOPED_TRACE(id);
        ExpiredSession crm;
        crm.renewedId = id;
        crm.serve();
        EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::sessionChanged());
        EXPECT_FALSE(crm.remembered->stored);
        EXPECT_FALSE(crm.vault->stored);
        EXPECT_EQ(pathsOf(crm.client->sent()),
                  (std::vector<std::string>{"GET crm/lists", "POST auth/login", "POST auth/logout"}));
        EXPECT_EQ(test::headerOf(crm.client->sent().back(), "Authorization"), "Bearer zcrm1_new");
        // Nothing is left to renew with: the next request goes nowhere.
        EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unauthorized());
        // Three requests, as before the second read.
        EXPECT_EQ(crm.client->sent().size(), 3u);
    }
}

TEST(CrmRenewal, RefusedPasswordForgetsTheLoginOtherFailuresKeepIt) {
    // A 500 says nothing about the password, so the login stays stored and the next read can try
    // the renewal again.
    ExpiredSession crm;
    crm.loginStatus = 500;
    crm.serve();
    EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unexpected(500));
    EXPECT_TRUE(crm.remembered->stored);

    // Seen by the responder already in place. A 422 means the password is no longer accepted, so
    // the login is forgotten and the read ends as unauthorized, not with the text of a refused
    // sign-in.
    crm.loginStatus = 422;
    EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unauthorized());
    EXPECT_FALSE(crm.remembered->stored);
}

TEST(CrmRenewal, RefusedReplayDropsTheRenewedToken) {
    ExpiredSession crm;
    // Sign-in works but any other request gets a 401, even with the new token, so the replay is
    // refused as well.
    crm.respond([](const std::string& path, const http::Request&) {
        return path == "auth/login" ? test::answer(200, loginBody("zcrm1_new")) : test::answer(401);
    });
    EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unauthorized());
    EXPECT_FALSE(crm.vault->stored);
    // The login stays because its password was just accepted; what the server refused was the
    // token.
    EXPECT_TRUE(crm.remembered->stored);
}

TEST(CrmRenewal, WithoutRememberedLoginA401EndsTheSession) {
    CrmFixture crm;
    crm.respond([](const std::string& path, const http::Request&) {
        return path == "auth/login" ? test::answer(200, loginBody("zcrm1_mem")) : test::answer(401);
    });
    // Not remembered, so the token is in memory alone and there is no login to renew it from.
    runSync(crm.bridge->login("ana@firma.ro", "p", false));
    EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unauthorized());
    const std::size_t sent = crm.client->sent().size();
    EXPECT_EQ(failureOf(crm.bridge->get("crm/lists", {})), CrmFailure::unauthorized());
    // The first 401 dropped the token from memory, so the second read stops before it is sent.
    EXPECT_EQ(crm.client->sent().size(), sent);
}

TEST(CrmAnswers, StatusesBecomeFailures) {
    struct Row {
        const char* path;
        int status;
        std::string body;
        CrmFailure expected;
    };
    // For a read, 403, 404 and 423 pass on the server's message when it is a text and fall back to
    // a fixed sentence when the body is an array or the message is not a text. A 400 or 429
    // ignores the message. The import path differs at 429: there it means that another import is
    // running, so its message is shown, with a sentence of its own when none came.
    const Row rows[] = {
        {"crm/lists", 204, "", CrmFailure::unexpected(204)},
        {"crm/lists", 302, "", CrmFailure::unexpected(302)},
        {"crm/lists", 400, R"({"message":"x"})", CrmFailure::unexpected(400)},
        {"crm/lists", 429, R"({"message":"Încet"})", CrmFailure::unexpected(429)},
        {"crm/lists", 503, "", CrmFailure::unexpected(503)},
        {"crm/lists", 403, R"({"message":"Nu ai acces la listă."})", CrmFailure::rejected("Nu ai acces la listă.")},
        {"crm/lists", 404, "[]", CrmFailure::rejected("Cererea a fost refuzată de CRM.")},
        {"crm/lists", 423, R"({"message":["x"]})", CrmFailure::rejected("Cererea a fost refuzată de CRM.")},
        {"crm/import", 429, R"({"message":"Importul anterior rulează."})",
         CrmFailure::rejected("Importul anterior rulează.")},
        {"crm/import", 429, "", CrmFailure::rejected("Un import este deja în curs.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.status));
        CrmFixture crm;
        crm.keepSession();
        crm.respond([&](const std::string&, const http::Request&) { return test::answer(row.status, row.body); });
        // Compared as string_view because row.path is a plain pointer, and == on two pointers
        // would compare addresses.
        if (std::string_view(row.path) == "crm/import") {
            // The payload has to pass the import's own checks, or the call would be refused before
            // the server's status could matter.
            EXPECT_EQ(failureOf(crm.bridge->importClients(parsed(R"({"file_base64":"QQ==","file_name":"a.csv",
                "default_status":"nou","import_list_name":"L"})")
                                                              .get_object())),
                      row.expected);
        } else {
            EXPECT_EQ(failureOf(crm.bridge->get(row.path, {})), row.expected);
        }
    }
}

TEST(CrmAnswers, BodiesThatAreNotObjectsReadAsEmptyObjects) {
    // An array, null, plain text, an empty body and cut-off JSON. With status 200 none of them is
    // a failure: the caller gets an object without members.
    for (const char* body : {"[1,2]", "null", "Salut", "", "{\"a\":"}) {
        SCOPED_TRACE(body);
        CrmFixture crm;
        crm.keepSession();
        crm.respond([&](const std::string&, const http::Request&) { return test::answer(200, body); });
        EXPECT_TRUE(json::equal(runSync(crm.bridge->get("crm/lists", {})), json::object{}));
    }
}

TEST(CrmAnswers, TransportFailuresAndOversizedAnswers) {
    CrmFixture crm;
    crm.keepSession();
    // From here requests wait until the test settles them, and the number given to fail or answer
    // is the position in the waiting list.
    crm.hold();
    auto refused = test::start(crm.bridge->get("crm/lists", {}));
    crm.client->fail(0, std::make_exception_ptr(GLibError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "timed out")));
    ASSERT_TRUE(refused->done);
    EXPECT_EQ(refused->failure(), CrmFailure::network());

    // Again at position 0, because the failed request has left the waiting list.
    auto large = test::start(crm.bridge->get("crm/lists", {}));
    http::Response tooLarge = test::answer(200, "");
    // The body is empty, so it is this flag and not a length that leads to tooLarge.
    tooLarge.bodyTooLarge = true;
    crm.client->answer(0, tooLarge);
    ASSERT_TRUE(large->done);
    EXPECT_EQ(large->failure(), CrmFailure::tooLarge());
}

// Two reads sent with the same old token are both refused, yet there is one sign-in, and both
// reads are then replayed with its token.
TEST(CrmInterleaving, ConcurrentRejectionsShareOneRenewal) {
    ExpiredSession crm;
    crm.hold();
    auto first = test::start(crm.bridge->get("crm/lists", {}));
    auto second = test::start(crm.bridge->get("crm/clients", {}));
    crm.client->answer(0, test::answer(401));
    // Position 0 again: settled requests leave the list and the rest move up. After the first 401
    // the second read stands at 0 with the sign-in behind it; once that read is refused too, the
    // sign-in is the only one waiting.
    crm.client->answer(0, test::answer(401));
    ASSERT_EQ(crm.client->waiting(), 1u);
    EXPECT_EQ(CrmFixture::pathOf(crm.client->waitingRequest(0)), "auth/login");
    crm.client->answer(0, test::answer(200, loginBody("zcrm1_new")));
    ASSERT_EQ(crm.client->waiting(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(test::headerOf(crm.client->waitingRequest(i), "Authorization"), "Bearer zcrm1_new");
    // Answered in reverse, so a mix-up between the two callers would show in the values of n.
    // Taking position 1 first also leaves the other replay at 0.
    crm.client->answer(1, test::answer(200, R"({"n":2})"));
    crm.client->answer(0, test::answer(200, R"({"n":1})"));
    ASSERT_TRUE(first->done && second->done);
    EXPECT_TRUE(json::equal(*first->value, parsed(R"({"n":1})")));
    EXPECT_TRUE(json::equal(*second->value, parsed(R"({"n":2})")));
}

// A read that began before the sign-out must not deliver its rows afterwards: although the server
// answers 200, the caller gets sessionChanged().
TEST(CrmInterleaving, SignOutDuringARequestChangesItsAnswer) {
    CrmFixture crm;
    crm.keepSession("zcrm1_a");
    crm.hold();
    auto pending = test::start(crm.bridge->get("crm/lists", {}));
    auto signedOut = test::start(crm.bridge->logout());
    ASSERT_EQ(crm.client->waiting(), 2u);  // the list, and the revocation of its token
    EXPECT_EQ(CrmFixture::pathOf(crm.client->waitingRequest(1)), "auth/logout");
    EXPECT_EQ(test::headerOf(crm.client->waitingRequest(1), "Authorization"), "Bearer zcrm1_a");
    // The vault is emptied while the revocation is still waiting, so signing out does not depend
    // on the server answering.
    EXPECT_FALSE(crm.vault->stored);
    crm.client->answer(0, test::answer(200, R"({"rows":[]})"));
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->failure(), CrmFailure::sessionChanged());
    // The read has been settled, so the revocation now stands at position 0.
    crm.client->fail(0, std::make_exception_ptr(GLibError(G_IO_ERROR, G_IO_ERROR_CLOSED, "closed")));
    EXPECT_TRUE(signedOut->done);
    EXPECT_FALSE(signedOut->error);  // a failed revocation is no failure of the sign-out
}

// The later sign-in counts even though the earlier one is answered first. The first answer arrives
// once a newer sign-in has begun, so its token is revoked and its caller gets sessionChanged().
TEST(CrmInterleaving, SecondSignInWinsAndTheFirstTokenIsRevoked) {
    CrmFixture crm;
    crm.hold();
    auto first = test::start(crm.bridge->login("a@firma.ro", "p", false));
    auto second = test::start(crm.bridge->login("b@firma.ro", "q", false));
    ASSERT_EQ(crm.client->waiting(), 2u);
    crm.client->answer(0, test::answer(200, loginBody("zcrm1_first")));
    ASSERT_EQ(crm.client->waiting(), 2u);  // the second sign-in, and the revocation of the first's token
    EXPECT_EQ(CrmFixture::pathOf(crm.client->waitingRequest(1)), "auth/logout");
    EXPECT_EQ(test::headerOf(crm.client->waitingRequest(1), "Authorization"), "Bearer zcrm1_first");
    // Settles the revocation at position 1 and leaves the second sign-in waiting at 0.
    crm.client->answer(1, test::answer(200));
    EXPECT_EQ(first->failure(), CrmFailure::sessionChanged());
    crm.client->answer(0, test::answer(200, loginBody("zcrm1_second")));
    ASSERT_TRUE(second->done);
    EXPECT_FALSE(second->error);
    // Ends the holding, so that me() below is answered at once and its header shows which token
    // the bridge ended up with.
    crm.respond([](const std::string&, const http::Request&) { return test::answer(200); });
    runSync(crm.bridge->me());
    EXPECT_EQ(test::headerOf(crm.client->sent().back(), "Authorization"), "Bearer zcrm1_second");
}

// The server answers 500 and the login store refuses to be cleared, yet the sign-out ends without
// a failure and the token is gone from its vault.
TEST(CrmSignOut, ForgetsEverythingEvenWhenTheVaultsFail) {
    ExpiredSession crm;
    crm.respond([](const std::string&, const http::Request&) { return test::answer(500); });
    crm.remembered->failClear = true;
    runSync(crm.bridge->logout());
    EXPECT_FALSE(crm.vault->stored);
    EXPECT_EQ(pathsOf(crm.client->sent()), (std::vector<std::string>{"POST auth/logout"}));
    crm.remembered->failClear = false;
    // Emptied by hand because the clearing was made to fail above. A login left here could give
    // me() something to renew from, and the test wants a bridge with nothing at all.
    crm.remembered->stored.reset();
    EXPECT_EQ(failureOf(crm.bridge->me()), CrmFailure::unauthorized());
    runSync(crm.bridge->logout());  // without a session nothing is sent
    // One request in total, the first revocation: neither me() nor the second sign-out added to
    // it.
    EXPECT_EQ(crm.client->sent().size(), 1u);
}

}  // namespace
}  // namespace zel
