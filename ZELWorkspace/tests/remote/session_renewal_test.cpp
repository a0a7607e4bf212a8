// The one renewal in flight: the helper itself, and the cases both clients share, here for the workspace client
// (tests/crm runs them for the CRM client).

#include "platform/main_context.h"
#include "remote/remote_workspace.h"
#include "remote/session_renewal.h"
#include "tests/remote/support/remote_workspace_rig.h"
#include "tests/remote/support/single_renewal_cases.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::test {
namespace {

// Renewals that end when the test says: each one started waits on a gate of its own.
struct Renewals {
    int started = 0;
    std::vector<Completion<std::string>> gates;

    static Task<std::string> gated(Renewals* renewals) {
        co_return co_await callbackAwaitable<std::string>(
            [renewals](Completion<std::string> done) { renewals->gates.push_back(std::move(done)); });
    }
    std::function<Task<std::string>()> start() {
        return [this] {
            ++started;
            return gated(this);
        };
    }
};

struct Token {
    bool finished = false;
    std::string value;
    std::exception_ptr error;
};

Task<void> capture(Task<std::string> token, std::shared_ptr<Token> into) {
    try {
        into->value = co_await std::move(token);
    } catch (...) {
        into->error = std::current_exception();
    }
    into->finished = true;
}

std::shared_ptr<Token> ask(SessionRenewal& renewal, const std::function<Task<std::string>()>& start) {
    auto token = std::make_shared<Token>();
    spawn(capture(renewal.token(start), token));
    return token;
}

TEST(SessionRenewal, ARenewalOvertakenByASignInNeitherServesNorDropsTheNewSessionsRenewal) {
    SessionRenewal renewal;
    Renewals renewals;
    auto older = ask(renewal, renewals.start());
    auto joined = ask(renewal, renewals.start());
    EXPECT_EQ(renewals.started, 1);

    renewal.drop();  // a sign-in
    auto newer = ask(renewal, renewals.start());
    EXPECT_EQ(renewals.started, 2);

    // The older renewal ends: its callers get its token, and the newer one stays the one in flight.
    renewals.gates.at(0).succeed("t1");
    ASSERT_TRUE(older->finished && joined->finished);
    EXPECT_EQ(older->value, "t1");
    EXPECT_EQ(joined->value, "t1");
    auto later = ask(renewal, renewals.start());
    EXPECT_EQ(renewals.started, 2);

    renewals.gates.at(1).fail(std::runtime_error("refused"));
    ASSERT_TRUE(newer->finished && later->finished);
    EXPECT_TRUE(newer->error && later->error);

    // Once it has ended, the next caller starts a renewal of its own.
    auto next = ask(renewal, renewals.start());
    EXPECT_EQ(renewals.started, 3);
    renewals.gates.at(2).succeed("t3");
    EXPECT_EQ(next->value, "t3");
}

TEST(SessionRenewal, WhatStartThrowsPassesOnAndLeavesNothingHeld) {
    SessionRenewal renewal;
    auto refused = ask(renewal, [] () -> Task<std::string> { throw std::runtime_error("no login"); });
    ASSERT_TRUE(refused->finished);
    EXPECT_TRUE(refused->error);

    Renewals renewals;
    auto next = ask(renewal, renewals.start());
    EXPECT_EQ(renewals.started, 1);
    renewals.gates.at(0).succeed("t1");
    EXPECT_EQ(next->value, "t1");
}

struct WorkspaceSide {
    WorkspaceRig rig;
    std::shared_ptr<ScriptedHttpClient> server = rig.server;

    WorkspaceSide() { rig.kept(); }

    Task<json::object> read(int which) {
        if (which == 0) return rig.workspace->native("manual", "load");
        if (which == 1) return rig.workspace->accounts(std::nullopt);
        return rig.workspace->projects("load");
    }
    RenewalRequests requests() const {
        return {std::string(WorkspaceRig::base), "/auth/login", "/auth/logout",
                {"/native/manual", "/accounts", "/projects"}, {tokenA, tokenB, tokenC}};
    }
    http::Response signedIn(std::string_view token) {
        return answer(200, signInAnswer(requests().token(token), "u1"));  // the remembered login's account
    }
    http::Response answer(int status, std::string body = "{}") {
        return jsonResponse(status, std::move(body), std::string(WorkspaceRig::base));
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Workspace, SingleRenewal, WorkspaceSide);

}  // namespace
}  // namespace zel::test
