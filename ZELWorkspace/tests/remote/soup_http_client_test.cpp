// The libsoup client on its own: time limit and certificate checks, over HTTPS on loopback.

#include "platform/main_context.h"
#include "platform/soup_http_client.h"
#include "tests/remote/support/https_fixture.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::runSync;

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
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
    spawn([](std::shared_ptr<http::Client> client, std::optional<http::Response>& out) -> Task<void> {
        out = co_await client->send(get("https://workspace.test/x"));
    }(client, response));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return remote.server.held() == 1; }));
    test::runMainLoopFor(50ms);
    EXPECT_FALSE(response);
    remote.server.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return response.has_value(); }));
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"late":true})");
    EXPECT_EQ(response->url, "https://workspace.test/x");
}

// Verification stays on: a certificate from an authority the client does not trust, or one that does not name
// the requested host, ends the request with a TLS error, through the tunnel or directly.
TEST(SoupHttpClient, RefusesCertificatesItCannotVerify) {
    test::FakeHttpsServer stranger(test::TestAuthority::untrusted());
    test::ConnectProxy strangerProxy(stranger.port());
    test::TunnelledServer trusted;
    stranger.answer(FakeAnswer::json(200, "{}"));
    trusted.server.answer(FakeAnswer::json(200, "{}"));

    http::SoupClientOptions throughStranger;
    throughStranger.proxyPort = strangerProxy.port();
    throughStranger.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
    http::SoupClientOptions direct;
    direct.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();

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
            EXPECT_EQ(error.domain(), G_TLS_ERROR) << error.what();
        }
    }
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_TRUE(trusted.server.requests().empty());

    // The same client reaches the trusted server directly by its address.
    auto ok = runSync(
        http::makeSoupClient(direct)->send(get("https://127.0.0.1:" + std::to_string(trusted.server.port()) + "/")));
    EXPECT_EQ(ok.status, 200);
}

}  // namespace
}  // namespace zel
