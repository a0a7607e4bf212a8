// The workspace client over real HTTPS on loopback, as server staging reaches it: slow requests in flight do
// not hold back the session's own requests.

#include "remote/remote_workspace.h"
#include "tests/remote/support/https_fixture.h"
#include "tests/remote/support/remote_workspace_rig.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// Two loads that hang at the server; a third request is rejected, renewed from the remembered login and
// replayed, all while the two still hang.
TEST(RemoteWorkspaceOverTls, ARenewalDoesNotWaitBehindTwoSlowRequests) {
    test::TunnelledServer remote;
    remote.server.respond([](const test::RecordedRequest& request) {
        const std::string token = request.header("Authorization").value_or("");
        if (request.path == "/api/native/slow") {
            FakeAnswer held = FakeAnswer::json(200, R"({"slow":true})");
            held.hold = true;
            return held;
        }
        if (request.path == "/api/auth/login") return FakeAnswer::json(200, test::signInAnswer(test::tokenB, "u1"));
        if (request.path == "/api/native/tasks" && token == "Bearer " + test::tokenB)
            return FakeAnswer::json(200, R"({"rows":[]})");
        return FakeAnswer::json(401, R"({"error":"expired"})");
    });
    auto tokens = std::make_shared<test::FailingVault>();
    auto logins = std::make_shared<test::FailingVault>();
    tokens->stored = test::tokenA;
    logins->stored = test::rememberedAna;
    auto workspace = RemoteWorkspace::create("https://workspace.test/api", {"workspace.test"}, tokens, logins,
                                             remote.client());

    auto first = std::make_shared<test::Outcome>();
    auto second = std::make_shared<test::Outcome>();
    spawn(test::capture(workspace->native("slow", "load"), first));
    spawn(test::capture(workspace->native("slow", "load"), second));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return remote.server.held() == 2; }, 5s));

    const json::object answer = test::runSync(workspace->native("tasks", "load"), 5s);
    EXPECT_TRUE(json::equal(answer, test::object(R"({"rows":[]})")));
    std::vector<std::string> paths;
    for (const auto& request : remote.server.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/native/slow", "/api/native/slow", "/api/native/tasks",
                                               "/api/auth/login", "/api/native/tasks"}));
    EXPECT_EQ(tokens->stored, test::tokenB);
    EXPECT_FALSE(first->finished || second->finished);

    remote.server.releaseAll();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return first->finished && second->finished; }, 5s));
}

}  // namespace
}  // namespace zel
