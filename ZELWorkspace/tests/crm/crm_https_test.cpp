// The bridge against a CRM server on loopback over real, verified TLS.

#include "tests/crm/support/crm_fixture.h"

#include "platform/soup_http_client.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zel {
namespace {

using test::FakeAnswer;
using test::failureOf;
using test::parsed;
using test::runSync;

class CrmOverTls : public ::testing::Test {
protected:
    // The client is told to trust the test authority, so certificate checking stays on and still
    // succeeds against the loopback server. The base URL ends in /base, which is why the paths
    // recorded by the server start with it.
    CrmOverTls() {
        http::SoupClientOptions options;
        options.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
        bridge = CrmBridge::create(Url::parse("https://127.0.0.1:" + std::to_string(server.port()) + "/base"), vault,
                                   nullptr, http::makeSoupClient(options));
        // The token is saved after the bridge is created and still turns up in its requests, so
        // each test starts with a session already kept.
        vault->save("zcrm1_tls");
    }

    // Members are built in this order and destroyed in reverse. The server and the vault therefore
    // exist before the constructor body uses them, and the fixture lets go of the bridge before
    // the server goes away.
    test::FakeHttpsServer server;
    std::shared_ptr<ReviewWorkspaceSession> vault = std::make_shared<ReviewWorkspaceSession>();
    std::shared_ptr<CrmBridge> bridge;
};

TEST_F(CrmOverTls, SignsInAndSendsAnEncodedQuery) {
    // Everything except the sign-in gets the rows answer, including the sign-out request that
    // login() sends first.
    server.respond([](const test::RecordedRequest& request) {
        if (request.path == "/base/api/workspace/auth/login")
            return FakeAnswer::json(200, R"({"token":"zcrm1_fresh","user":{"id":3}})");
        return FakeAnswer::json(200, R"({"rows":[{"id":1,"name":"Ana & Co"}]})");
    });
    runSync(bridge->login("ana@firma.ro", "p", false));
    // The keys are given as search, page but are expected on the wire as page, search. In the
    // value, the blank becomes %20, & becomes %26, + becomes %2B, and ș becomes its two UTF-8
    // bytes, %C8%99.
    const json::object answer =
        runSync(bridge->get("crm/clients", parsed(R"({"search":"Ana & Co+ș","page":2})").get_object()));
    EXPECT_TRUE(json::equal(answer, parsed(R"({"rows":[{"id":1,"name":"Ana & Co"}]})")));

    // Two calls make three requests, because signing in first revokes the old session. This must
    // be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(server.requests().size(), 3u);
    const test::RecordedRequest& revoked = server.requests()[0];  // the session kept before the sign-in
    EXPECT_EQ(revoked.path, "/base/api/workspace/auth/logout");
    EXPECT_EQ(revoked.header("Authorization"), "Bearer zcrm1_tls");
    EXPECT_EQ(revoked.body, "{}");
    const test::RecordedRequest& login = server.requests()[1];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_TRUE(json::equal(parsed(login.body),
                            parsed(R"({"email":"ana@firma.ro","password":"p","device":"Dozorurevav ZEL Linux"})")));
    const test::RecordedRequest& list = server.requests()[2];
    EXPECT_EQ(list.path, "/base/api/workspace/crm/clients");
    EXPECT_EQ(list.query, "page=2&search=Ana%20%26%20Co%2B%C8%99");
    EXPECT_EQ(list.header("Authorization"), "Bearer zcrm1_fresh");
    EXPECT_EQ(list.header("Accept"), "application/json");
}

TEST_F(CrmOverTls, AnswerSizeLimitAndRefusedRedirects) {
    const std::string padding(CrmBridge::maxResponseBytes - 8, 'x');  // {"a":"…"} is 8 bytes around it
    server.answer(FakeAnswer::json(200, R"({"a":")" + padding + R"("})"));
    const json::object largest = runSync(bridge->get("crm/activity", {}));
    EXPECT_EQ(largest.at("a").get_string().size(), padding.size());

    // One more x makes the body maxResponseBytes + 1 bytes long, the smallest size that must be
    // refused.
    server.answer(FakeAnswer::json(200, R"({"a":")" + padding + R"(x"})"));
    EXPECT_EQ(failureOf(bridge->get("crm/activity", {})), CrmFailure::tooLarge());

    server.answer(FakeAnswer{302, "", {{"Location", "https://127.0.0.1/base/api/workspace/crm/lists"}}});
    const std::size_t before = server.requests().size();
    EXPECT_EQ(failureOf(bridge->get("crm/activity", {})), CrmFailure::unexpected(302));
    // Exactly one more request shows that the redirect was reported as status 302 and not
    // followed.
    EXPECT_EQ(server.requests().size(), before + 1);
}

// While two requests hang at the server, a new sign-in still revokes the kept session and signs in, and a
// sign-out still revokes the new one.
TEST_F(CrmOverTls, RevocationAndSignInDoNotWaitBehindTwoSlowRequests) {
    server.respond([](const test::RecordedRequest& request) {
        if (request.path == "/base/api/workspace/auth/login")
            return FakeAnswer::json(200, R"({"token":"zcrm1_fresh","user":{"id":3}})");
        FakeAnswer answer = FakeAnswer::json(200, "{}");
        // Only the activity requests are held, so the sign-in and both sign-outs can be answered
        // while those two stay open.
        answer.hold = request.path == "/base/api/workspace/crm/activity";
        return answer;
    });
    auto first = test::start(bridge->get("crm/activity", {}));
    auto second = test::start(bridge->get("crm/activity", {}));
    // Both requests must have reached the server before the sign-in starts; otherwise the order of
    // the recorded requests below would not be certain.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return server.held() == 2; }, std::chrono::seconds(5)));

    // The held requests are released only further down. If the sign-in queued behind them it could
    // not finish, and the time limit turns that into a failure instead of a hang.
    runSync(bridge->login("ana@firma.ro", "p", false), std::chrono::seconds(5));
    runSync(bridge->logout(), std::chrono::seconds(5));
    std::vector<std::string> sent;
    // A request without an Authorization header is listed as "-", which is what the sign-in must
    // show: it carries no old token.
    for (const auto& request : server.requests())
        sent.push_back(request.path + " " + request.header("Authorization").value_or("-"));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "/base/api/workspace/crm/activity Bearer zcrm1_tls",
                        "/base/api/workspace/crm/activity Bearer zcrm1_tls",
                        "/base/api/workspace/auth/logout Bearer zcrm1_tls",
                        "/base/api/workspace/auth/login -",
                        "/base/api/workspace/auth/logout Bearer zcrm1_fresh",
                    }));
    // Both are still open, so the sign-in and sign-out neither waited for them nor ended them.
    EXPECT_FALSE(first->done || second->done);

    server.releaseAll();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return first->done && second->done; }, std::chrono::seconds(5)));
    // The server answers 200, yet the caller gets a failure, because the token the request was
    // sent with is no longer the current one.
    EXPECT_EQ(first->failure(), CrmFailure::sessionChanged());  // answers of a session that has since ended
}

TEST_F(CrmOverTls, UploadsANoteAndDownloadsAnAttachment) {
    // The length is passed explicitly because the bytes contain a NUL, at which a plain C string
    // would end.
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
    server.respond([&](const test::RecordedRequest& request) {
        if (request.method == "POST") return FakeAnswer::json(201, R"({"note":{"id":12}})");
        return FakeAnswer{200, binary, {{"Content-Type", "image/png"}}};
    });
    const std::string id = bridge->stageNoteData(binary, "poza.png", "c-7").at(0).at("id").get_string().c_str();
    EXPECT_TRUE(json::equal(runSync(bridge->addNote("crm/clients/c-7/notes", "Vezi poza", {id})),
                            parsed(R"({"note":{"id":12}})")));
    const test::RecordedRequest& upload = server.requests().back();
    EXPECT_EQ(upload.path, "/base/api/workspace/crm/clients/c-7/notes");
    // "multipart/form-data; boundary=" is 30 characters long, so the rest is the boundary. If the
    // header were missing, substr would throw and fail the test.
    const std::string boundary = upload.header("Content-Type").value_or("").substr(30);
    // The whole body is compared, so a lost NUL byte, a missing line break or an extra part would
    // each show up.
    EXPECT_EQ(upload.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nVezi poza\r\n--" +
                               boundary + "\r\nContent-Disposition: form-data; name=\"attachments[]\"; " +
                               "filename=\"poza.png\"\r\nContent-Type: application/octet-stream\r\n\r\n" + binary +
                               "\r\n--" + boundary + "--\r\n");

    // The same responder serves the download, because it returns the image for any method other
    // than POST.
    EXPECT_EQ(runSync(bridge->downloadNoteAttachment("crm/clients/c-7/note-attachments/12")), binary);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer zcrm1_tls");
}

}  // namespace
}  // namespace zel
