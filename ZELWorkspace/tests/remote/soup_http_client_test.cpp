// The libsoup client on its own: time limit and certificate checks, over HTTPS on loopback.

#include "platform/main_context.h"
#include "platform/soup_http_client.h"
#include "tests/remote/support/https_fixture.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::runSync;

// Leaves the total time limit at its default; a test that needs a short one sets it on the
// returned request.
http::Request get(std::string url) {
    http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

TEST(SoupHttpClient, TheWholeExchangeIsBoundedByItsTimeLimit) {
    test::TunnelledServer remote;
    FakeAnswer held = FakeAnswer::json(200, "{}");
    held.hold = true;
    // The answer is set before the request goes out. Being held, it never arrives by itself, so
    // only the time limit can end the exchange.
    remote.server.answer(held);
    http::Request request = get("https://workspace.test/slow");
    request.totalTimeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    try {
        runSync(remote.client()->send(request));
        FAIL() << "expected a time-out";
    } catch (const GLibError& error) {
        EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << error.what();
    }
    // Far above the 300 ms limit, so a slow machine does not fail the test, but low enough to show
    // that the limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // One held answer proves that the request reached the server, so the time was spent waiting
    // for the answer and not on a failed connection.
    EXPECT_EQ(remote.server.held(), 1u);
    remote.server.releaseAll();
}

TEST(SoupHttpClient, AHeldAnswerArrivesWhenReleased) {
    test::TunnelledServer remote;
    FakeAnswer held = FakeAnswer::json(201, R"({"late":true})");
    held.hold = true;
    remote.server.answer(held);
    auto client = remote.client();
    std::optional<http::Response> response;
    // The lambda captures nothing, because the closure is gone after this statement while the
    // coroutine resumes later. What it needs comes as parameters kept in the coroutine frame: the
    // client as a shared copy, the result as a reference to the local above.
    spawn([](std::shared_ptr<http::Client> client, std::optional<http::Response>& out) -> Task<void> {
        out = co_await client->send(get("https://workspace.test/x"));
    }(client, response));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return remote.server.held() == 1; }));
    // Keeps the loop turning after the request is known to be held, so an answer that slipped out
    // early would have time to arrive and fail the next check.
    test::runMainLoopFor(50ms);
    EXPECT_FALSE(response);
    remote.server.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return response.has_value(); }));
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"late":true})");
    EXPECT_EQ(response->url, "https://workspace.test/x");
}

// A request started in the background; `done` says whether it has ended, `status` how it answered.
struct Background {
    bool done = false;
    int status = 0;
    // Set in place of the status when the send throws; the status then stays 0.
    std::exception_ptr error;

    // The caller and the coroutine share the outcome, so it stays valid whichever of them lets go
    // first.
    static std::shared_ptr<Background> send(std::shared_ptr<http::Client> client, http::Request request) {
        auto outcome = std::make_shared<Background>();
        spawn(run(std::move(client), std::move(request), outcome));
        return outcome;
    }

private:
    // Takes its arguments by value, so the coroutine frame keeps the client alive until the
    // request has ended.
    static Task<void> run(std::shared_ptr<http::Client> client, http::Request request,
                          std::shared_ptr<Background> outcome) {
        try {
            outcome->status = (co_await client->send(std::move(request))).status;
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Set last, on success and on failure alike, so whoever sees it true can already read the
        // status or the error.
        outcome->done = true;
    }
};

// Answers "/slow" only when released, everything else at once.
void holdTheSlowPath(test::FakeHttpsServer& server) {
    // Builds an answer for each request from its path, so the order of arrival does not matter.
    // The path is echoed in the body: a request for /fast gets {"path":"/fast"}, which shows whose
    // answer came back.
    server.respond([](const test::RecordedRequest& request) {
        FakeAnswer answer = FakeAnswer::json(200, R"({"path":")" + request.path + R"("})");
        answer.hold = request.path == "/slow";
        return answer;
    });
}

// Two requests that hang on one host leave room for a third (libsoup alone allows two connections per host),
// directly and through the staging tunnel.
TEST(SoupHttpClient, ARequestDoesNotWaitBehindTwoSlowOnes) {
    test::TunnelledServer remote;
    holdTheSlowPath(remote.server);
    http::SoupClientOptions direct;
    // No proxy port is set here, so this client connects straight to the server, still trusting
    // the test authority.
    direct.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
    const std::string directBase = "https://127.0.0.1:" + std::to_string(remote.server.port());
    struct Case {
        const char* name;
        std::shared_ptr<http::Client> client;
        std::string base;
    } cases[] = {
        {"directly", http::makeSoupClient(direct), directBase},
        {"through the tunnel", remote.client(), "https://workspace.test"},
    };
    for (Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto first = Background::send(row.client, get(row.base + "/slow"));
        auto second = Background::send(row.client, get(row.base + "/slow"));
        // Both slow requests must be at the server before the third is sent; otherwise it could go
        // out first and prove nothing.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return remote.server.held() == 2; }, 5s));

        const http::Response fast = runSync(row.client->send(get(row.base + "/fast")), 5s);
        EXPECT_EQ(fast.status, 200);
        EXPECT_EQ(fast.body, R"({"path":"/fast"})");
        // The slow requests are still open, so the fast one really overtook them.
        EXPECT_FALSE(first->done || second->done);

        // Both rows use the same server, so these two answers must leave before the next row waits
        // for its own count of 2.
        remote.server.releaseAll();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return first->done && second->done; }, 5s));
        EXPECT_EQ(first->status, 200);
        EXPECT_EQ(second->status, 200);
    }
}

// With every connection busy a request waits for one; its own total limit starts only when it goes out.
TEST(SoupHttpClient, TheTotalLimitCountsFromWhenTheRequestGoesOut) {
    test::FakeHttpsServer server;
    holdTheSlowPath(server);
    http::SoupClientOptions options;
    options.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
    // With a single connection, one held request is enough to make the next one queue inside the
    // client.
    options.connectionsPerHost = 1;
    auto client = http::makeSoupClient(options);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    auto slow = Background::send(client, get(base + "/slow"));
    // Makes sure the slow request owns the connection before the other is started.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return server.held() == 1; }, 5s));
    http::Request queued = get(base + "/fast");
    queued.totalTimeout = 300ms;
    auto fast = Background::send(client, queued);
    test::runMainLoopFor(900ms);  // three times its limit, all of it waiting for the connection
    EXPECT_FALSE(fast->done);
    // Only the slow request has arrived, so the second is still waiting in the client and not at
    // the server.
    EXPECT_EQ(server.requests().size(), 1u);

    // Ending the slow exchange frees the connection, and the queued request can then go out with
    // its full 300 ms.
    server.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return slow->done && fast->done; }, 5s));
    // A limit counted from the call to send() would have run out during the 900 ms wait and left a
    // time-out here.
    EXPECT_FALSE(fast->error);
    EXPECT_EQ(fast->status, 200);
    EXPECT_EQ(slow->status, 200);
}

// Verification stays on: a certificate from an authority the client does not trust, or one that does not name
// the requested host, ends the request with a TLS error, through the tunnel or directly.
TEST(SoupHttpClient, RefusesCertificatesItCannotVerify) {
    test::FakeHttpsServer stranger(test::TestAuthority::untrusted());
    // This proxy leads to the server with the untrusted certificate, so a request for the usual
    // host name ends up there.
    test::ConnectProxy strangerProxy(stranger.port());
    test::TunnelledServer trusted;
    // Both servers have an answer ready, so a client that skipped verification would get a normal
    // response and reach the ADD_FAILURE below.
    stranger.answer(FakeAnswer::json(200, "{}"));
    trusted.server.answer(FakeAnswer::json(200, "{}"));

    http::SoupClientOptions throughStranger;
    throughStranger.proxyPort = strangerProxy.port();
    throughStranger.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
    http::SoupClientOptions direct;
    direct.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();

    // The first two rows fail on the authority, by either route. The third reaches the server with
    // the trusted authority, so only the host name can be at fault.
    struct Case {
        const char* name;
        std::shared_ptr<http::Client> client;
        std::string url;
    } cases[] = {
        {"untrusted authority through the tunnel", http::makeSoupClient(throughStranger), "https://workspace.test/"},
        {"untrusted authority directly", http::makeSoupClient(direct),
         "https://127.0.0.1:" + std::to_string(stranger.port()) + "/"},
        {"another host name through the tunnel", trusted.client(), "https://elsewhere.test/"},
    };
    for (Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            runSync(row.client->send(get(row.url)));
            ADD_FAILURE() << "expected a TLS failure";
        } catch (const GLibError& error) {
            // Checking the error domain keeps a refused connection or a time-out from passing as a
            // certificate failure.
            EXPECT_EQ(error.domain(), G_TLS_ERROR) << error.what();
        }
    }
    // Verification happens during the handshake, before any HTTP is sent, so neither server may
    // have recorded a request.
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_TRUE(trusted.server.requests().empty());

    // The same client reaches the trusted server directly by its address.
    auto ok = runSync(
        http::makeSoupClient(direct)->send(get("https://127.0.0.1:" + std::to_string(trusted.server.port()) + "/")));
    // Uses the same options as the second row, which shows that the refusal there came from the
    // certificate and not from a client that could not connect at all.
    EXPECT_EQ(ok.status, 200);
}

}  // namespace
}  // namespace zel
