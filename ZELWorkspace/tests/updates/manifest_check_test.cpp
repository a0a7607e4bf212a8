// The manifest check over HTTPS on loopback: the request, the answer rules and what a check leaves behind.

#include "tests/support/main_loop.h"
#include "tests/support/scripted_http_client.h"
#include "tests/updates/support/plain_http_server.h"
#include "tests/updates/support/update_fixtures.h"
#include "updates/manifest_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// The harness's server, stored defaults and status list outlive the updaters built in a test, so
// they carry over from one check to the next unless a test clears them or measures a difference.
struct ManifestCheck : ::testing::Test {
    test::UpdaterHarness h;
    test::SigningKeyPair signer;

    // With no url the package sits on the harness's own server. A test passes one only to make the
    // package's host the thing being judged.
    AppRelease release(const std::string& version, std::string url = {}) {
        return test::signedRelease(signer, version, url.empty() ? h.base() + "/pkg.zip" : url, "package bytes");
    }
    // A first run's check with this answer; the updater stays for inspection.
    std::unique_ptr<ScheduledAppUpdater> checkWith(const FakeAnswer& answer, const json::object& extra = {}) {
        // Values stored by an earlier call would make this a later run, and old statuses would
        // blur which ones belong to this check. Both are emptied before the updater is made.
        h.defaults.values.clear();
        h.statuses.clear();
        h.server.answer(answer);
        auto updater = h.make(h.configuration(extra));
        updater->checkNow();
        // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the updater.
        EXPECT_TRUE(h.settleCheck());
        return updater;
    }
};

TEST_F(ManifestCheck, AnswerTable) {
    const std::string newer = test::releaseJson(release("1.3.0"));
    std::string exactlyAtLimit = newer;
    // Trailing spaces are legal after a JSON document, so the release stays valid and only its
    // length changes. The two bodies differ by one byte, which pins the limit at 256 * 1024 as the
    // last accepted size.
    exactlyAtLimit.resize(262'144, ' ');
    std::string overLimit = newer;
    overLimit.resize(262'145, ' ');

    struct Case {
        const char* what;
        FakeAnswer answer;
        bool failed;
        bool available;
    };
    // The 201 and 500 rows carry the same valid body as the newer release, so only the status code
    // can make them fail. Equal and older versions are successful checks that offer nothing, not
    // failures.
    const Case cases[] = {
        {"204", {204}, false, false},
        {"newer release", FakeAnswer::json(200, newer), false, true},
        {"the running version", FakeAnswer::json(200, test::releaseJson(release("1.2.3"))), false, false},
        {"an older version", FakeAnswer::json(200, test::releaseJson(release("1.2.2"))), false, false},
        {"body of exactly 262,144 bytes", FakeAnswer::json(200, exactlyAtLimit), false, true},
        {"body of 262,145 bytes", FakeAnswer::json(200, overLimit), true, false},
        {"empty body", FakeAnswer::json(200, ""), true, false},
        {"not JSON", FakeAnswer::json(200, "{\"version\":"), true, false},
        {"invalid release", FakeAnswer::json(200, test::releaseJson([&] { auto r = release("1.3.0"); r.platform = "Linux"; return r; }())), true, false},
        {"package host not allowed", FakeAnswer::json(200, test::releaseJson(release("1.3.0", "https://evil.example/p.zip"))), true, false},
        {"other 2xx", FakeAnswer::json(201, newer), true, false},
        {"server error", FakeAnswer::json(500, newer), true, false},
    };
    for (const auto& c : cases) {
        auto updater = checkWith(c.answer);
        // Must stop the test here: with a single status, size() - 2 would wrap around to a huge
        // index on the next line.
        ASSERT_GE(h.statuses.size(), 2u) << c.what;
        // The last status is the result, and the one just before it announces that the check is
        // running.
        EXPECT_EQ(h.statuses[h.statuses.size() - 2].at("checking"), json::value(true)) << c.what;
        const auto& status = h.lastStatus();
        EXPECT_EQ(status.at("checkFailed"), json::value(c.failed)) << c.what;
        EXPECT_EQ(status.at("available"), json::value(c.available)) << c.what;
        if (c.available) {
            EXPECT_EQ(status.at("version"), json::value("1.3.0")) << c.what;
        }
    }
    // The server's request list is not cleared between cases, so the total proves one request per
    // case, with no retry after a failure.
    EXPECT_EQ(h.server.requests().size(), std::size(cases));
}

// Each hop is judged before it is asked: only https on the manifest's own host and port is followed, so a
// detour that would come back to the right address ends at the first step off it.
TEST_F(ManifestCheck, FollowsRedirectsOnlyOnItsOwnHostAndPort) {
    const std::string newer = test::releaseJson(release("1.3.0"));
    test::FakeHttpsServer otherPort;
    // Following this detour would end at a valid release, so a check that judged only the final
    // address would wrongly succeed.
    otherPort.answer({302, "", {{"Location", h.base() + "/latest.json"}}});
    test::PlainHttpServer plain;
    plain.answer(200, newer);
    // The same server on the same port under another name, so only the host's spelling differs
    // from the manifest's address.
    const std::string otherHost = "https://localhost:" + std::to_string(h.server.port());
    struct Case {
        const char* what;
        std::string location;   // where /manifest.json sends the updater
        std::size_t requests;  // how many reach the manifest's server
        bool failed;
    };
    // A followed redirect gives two requests, the manifest and its target. A refused one gives
    // one, as the target is not asked. The endless case counts the first request plus each
    // permitted redirect, then fails.
    const Case cases[] = {
        {"same host, relative", "/latest.json", 2, false},
        {"same host, absolute", h.base() + "/latest.json", 2, false},
        {"same host, port written out", "https://127.0.0.1:" + std::to_string(h.server.port()) + "/latest.json", 2, false},
        {"another host", otherHost + "/latest.json", 1, true},
        {"another host that sends back", otherHost + "/back", 1, true},
        {"another port that sends back", "https://127.0.0.1:" + std::to_string(otherPort.port()) + "/back", 1, true},
        {"a plain-http hop", plain.base() + "/latest.json", 1, true},
        {"a redirect that never ends", "/manifest.json", 1 + maxManifestRedirects, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Paths other than the two fixed ones get the case's redirect. That is why sending
        // /manifest.json to itself loops.
        h.server.respond([&](const test::RecordedRequest& request) {
            if (request.path == "/latest.json") return FakeAnswer::json(200, newer);
            if (request.path == "/back") return FakeAnswer{302, "", {{"Location", h.base() + "/latest.json"}}};
            return FakeAnswer{302, "", {{"Location", c.location}}};
        });
        // Requests pile up over the cases, so each one is measured from this starting count.
        const std::size_t before = h.server.requests().size();
        h.defaults.values.clear();
        auto updater = h.make(h.configuration());
        updater->checkNow();
        ASSERT_TRUE(h.settleCheck());
        EXPECT_EQ(h.server.requests().size() - before, c.requests);
        EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(c.failed));
        EXPECT_EQ(h.lastStatus().at("available"), json::value(!c.failed));
    }
    // Refusal has to come before contact: neither of the other servers may have seen a request
    // from any case.
    EXPECT_TRUE(otherPort.requests().empty());
    EXPECT_TRUE(plain.paths().empty());
}

// One check has one time limit, however many redirects it meets.
TEST(ManifestFetch, RedirectsShareOneTimeLimit) {
    auto client = std::make_shared<test::ScriptedHttpClient>();
    // The test moves this time by hand. The clock captures it by reference, so the fetch sees each
    // jump without real waiting.
    auto now = std::chrono::steady_clock::now();
    const SteadyClock clock = [&] { return now; };
    const std::string first = "https://updates.test/m.json";
    const auto redirect = [](const std::string& from, const std::string& to) {
        http::Response response = test::jsonResponse(302, "", from);
        response.headers.emplace_back("Location", to);
        return response;
    };

    auto fetch = fetchManifest(client, first, clock);
    // Declared before the driver so that it is destroyed after it, since the driver reports its
    // result here.
    test::detail::SyncOutcome<http::Response> outcome;
    test::detail::OwnedDriver driver = test::detail::driveSync(std::move(fetch), outcome);
    zel::detail::resumeChain(driver.handle);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return client->waiting() == 1; }));
    EXPECT_EQ(client->waitingRequest(0).totalTimeout, manifestTimeout);

    // The first request was given the whole limit. After 15 s the second may have only the 5 s
    // left, not a fresh allowance.
    now += 15s;
    client->answer(0, redirect(first, "/next.json"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return client->waiting() == 1; }));
    EXPECT_EQ(client->waitingRequest(0).url, "https://updates.test/next.json");
    EXPECT_EQ(client->waitingRequest(0).totalTimeout, 5s);

    // 15 s + 5 s uses up the limit. The redirect itself is acceptable, on the same host and over
    // https, so only the time can end the fetch.
    now += 5s;
    client->answer(0, redirect("https://updates.test/next.json", "/last.json"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.finished; }));
    EXPECT_EQ(client->sent().size(), 2u);  // no time is left for a third request
    // Rethrowing a null exception_ptr is undefined, so the test must stop here if no error was
    // stored.
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const GLibError& error) {
        EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
    }
}

TEST_F(ManifestCheck, AsksWithPlatformArchitectureAndVersionAfterTheAddressOwnQuery) {
    h.server.answer({204});
    auto updater = h.make(h.configuration({{"manifestURL", h.base() + "/m.json?channel=beta&arch=arm64"}}));
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    ASSERT_EQ(h.server.requests().size(), 1u);
    const auto& request = h.server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/m.json");
    // The address's channel=beta stays in front, while its arch=arm64 gives way to the build's own
    // value. The parameter appears once, after platform, even on an arm64 build.
    EXPECT_EQ(request.query, "channel=beta&platform=linux&arch=" + test::architectureOfThisBuild() + "&current=1.2.3");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_TRUE(request.body.empty());
}

TEST_F(ManifestCheck, A204ClearsAnOfferAndAFailureKeepsIt) {
    h.server.answer(FakeAnswer::json(200, test::releaseJson(release("1.3.0"))));
    // One updater serves all three checks, because the offer that must survive or vanish is the
    // one it already holds.
    auto updater = h.make(h.configuration());
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    ASSERT_EQ(h.lastStatus().at("available"), json::value(true));

    h.server.answer(FakeAnswer::json(503, ""));
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(true));
    // A failed check says nothing about which release is current, so the earlier offer stays up
    // beside the failure flag.
    EXPECT_EQ(h.lastStatus().at("available"), json::value(true));
    EXPECT_EQ(h.lastStatus().at("version"), json::value("1.3.0"));

    h.server.answer({204});
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(false));
    EXPECT_EQ(h.lastStatus().at("available"), json::value(false));
    // The key is gone altogether, not left behind with an old or empty value.
    EXPECT_FALSE(h.lastStatus().contains("version"));
}

TEST_F(ManifestCheck, OneCheckAtATimeEvenWhenForced) {
    FakeAnswer held{204};
    held.hold = true;
    h.server.answer(held);
    auto updater = h.make(h.configuration());
    updater->checkNow();
    // The first check must have reached the server before the other calls are made, or the counts
    // below would prove nothing.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return h.server.held() == 1; }));
    const auto published = h.statuses.size();
    updater->checkNow();
    updater->checkIfDue(false);
    updater->startUpdate();  // nor does an installation start meanwhile
    // Gives a wrongly started second check time to send its request or publish a status before the
    // counts are compared.
    test::runMainLoopFor(50ms);
    EXPECT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.statuses.size(), published);
    h.server.release();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(false));
}

TEST_F(ManifestCheck, EmptyAllowedHostsRefuseEveryReleaseButNotA204) {
    // The package is on the harness's own server, yet even that host is refused when the list is
    // empty.
    auto updater = checkWith(FakeAnswer::json(200, test::releaseJson(release("1.3.0"))),
                             {{"allowedDownloadHosts", json::array{}}});
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(true));
    // An empty list is kept as configured and not replaced by default hosts.
    EXPECT_TRUE(updater->hosts().empty());
    // A 204 brings no release whose host could be judged, so the same configuration passes.
    updater = checkWith({204}, {{"allowedDownloadHosts", json::array{}}});
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(false));
}

TEST_F(ManifestCheck, DestroyingTheUpdaterDuringACheckEndsItQuietly) {
    // The held answer is a valid newer release, so a check that outlived its updater would have
    // something to publish.
    FakeAnswer held = FakeAnswer::json(200, test::releaseJson(release("1.3.0")));
    held.hold = true;
    h.server.answer(held);
    auto updater = h.make(h.configuration());
    updater->checkNow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return h.server.held() == 1; }));
    const auto published = h.statuses.size();
    // The updater goes while its request is still open. Releasing the answer only afterwards makes
    // the reply arrive with no owner left.
    updater.reset();
    h.server.releaseAll();
    test::runMainLoopFor(100ms);
    // Neither a result nor a failure may be published for the abandoned check.
    EXPECT_EQ(h.statuses.size(), published);
}

}  // namespace
}  // namespace zel
