#pragma once
// The one renewal in flight (remote/session_renewal.h), as both session clients must keep it: a typed test suite
// run for the workspace client (tests/remote) and for the CRM client (tests/crm).
//
// A Side is one client on a scripted server, with a session kept from an earlier run: the token "old" in its
// vault and a remembered login to renew it with; every request waits for the test. It provides
//   std::shared_ptr<ScriptedHttpClient> server;
//   Task<json::object> read(int which);  three different reads (0, 1, 2), each replayed after a renewal
//   RenewalRequests requests() const;  how its requests are told apart
//   http::Response signedIn(std::string_view token);  a sign-in answer for the remembered account, with the
//                                                      token named "new1" or "new2"
//   http::Response answer(int status, std::string body = "{}");  any other answer

#include "platform/json.h"
#include "platform/task.h"
#include "tests/remote/support/remote_workspace_rig.h"
#include "tests/support/main_loop.h"
#include "tests/support/scripted_http_client.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::test {

// A client's paths and tokens, which the suite names "sign-in", "revoke TOKEN" and "read WHICH TOKEN", with the
// tokens named "old", "new1" and "new2".
struct RenewalRequests {
    std::string base;  // what comes before the path in a request's address
    std::string signIn;
    std::string revoke;
    std::array<std::string, 3> reads;
    std::array<std::string, 3> tokens;  // old, new1, new2

    std::string describe(const http::Request& request) const {
        const std::string path = request.url.starts_with(base) ? request.url.substr(base.size()) : request.url;
        if (path == signIn) return "sign-in";
        std::string token = "none";
        for (const http::Header& header : request.headers) {
            if (header.first != "Authorization") continue;
            token = header.second;
            for (std::size_t i = 0; i < tokens.size(); ++i)
                if (header.second == "Bearer " + tokens[i]) token = names[i];
        }
        if (path == revoke) return "revoke " + token;
        for (std::size_t i = 0; i < reads.size(); ++i)
            if (path == reads[i]) return "read " + std::to_string(i) + ' ' + token;
        return request.method + ' ' + path + ' ' + token;
    }
    std::string token(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return tokens[i];
        throw std::invalid_argument("no token named " + std::string(name));
    }

    static constexpr std::array<std::string_view, 3> names = {"old", "new1", "new2"};
};

template <class Side>
class SingleRenewal : public testing::Test {
protected:
    using Lines = std::vector<std::string>;

    std::shared_ptr<Outcome> start(Task<json::object> call) {
        auto outcome = std::make_shared<Outcome>();
        spawn(capture(std::move(call), outcome));
        return outcome;
    }

    Lines waiting() {
        Lines lines;
        for (std::size_t i = 0; i < side().server->waiting(); ++i)
            lines.push_back(describe(side().server->waitingRequest(i)));
        return lines;
    }
    long signIns() {
        long count = 0;
        for (const http::Request& request : side().server->sent()) count += describe(request) == "sign-in";
        return count;
    }

    // Answers the oldest waiting request described as `line`.
    void reply(std::string_view line, http::Response response) {
        for (std::size_t i = 0; i < side().server->waiting(); ++i) {
            if (describe(side().server->waitingRequest(i)) != line) continue;
            side().server->answer(i, std::move(response));
            return;
        }
        ADD_FAILURE() << "no waiting request " << line;
    }

    std::string describe(const http::Request& request) { return side().requests().describe(request); }

    static void expectAnswer(const Outcome& call, std::string_view body) {
        ASSERT_TRUE(call.finished);
        ASSERT_TRUE(call.answer) << "the call failed";
        EXPECT_TRUE(json::equal(*call.answer, json::parse(body).value())) << json::serialize(*call.answer).value();
    }

    Side& side() { return *side_; }
    // A fresh client, for the next case of a table.
    void freshSide() { side_ = std::make_unique<Side>(); }

private:
    std::unique_ptr<Side> side_ = std::make_unique<Side>();
};

TYPED_TEST_SUITE_P(SingleRenewal);

TYPED_TEST_P(SingleRenewal, ReadsRejectedTogetherShareOneSignInAndReplayWithItsToken) {
    auto first = this->start(this->side().read(0));
    auto second = this->start(this->side().read(1));
    auto third = this->start(this->side().read(2));
    this->reply("read 0 old", this->side().answer(401));
    this->reply("read 1 old", this->side().answer(401));
    this->reply("read 2 old", this->side().answer(401));
    ASSERT_EQ(this->waiting(), typename TestFixture::Lines{"sign-in"});

    this->reply("sign-in", this->side().signedIn("new1"));
    ASSERT_EQ(this->waiting(), (typename TestFixture::Lines{"read 0 new1", "read 1 new1", "read 2 new1"}));
    this->reply("read 2 new1", this->side().answer(200, R"({"n":2})"));
    this->reply("read 0 new1", this->side().answer(200, R"({"n":0})"));
    this->reply("read 1 new1", this->side().answer(200, R"({"n":1})"));
    this->expectAnswer(*first, R"({"n":0})");
    this->expectAnswer(*second, R"({"n":1})");
    this->expectAnswer(*third, R"({"n":2})");
    EXPECT_EQ(this->signIns(), 1);
}

TYPED_TEST_P(SingleRenewal, ARejectionOfATokenAlreadyReplacedUsesTheNewOneWithoutSigningInAgain) {
    auto first = this->start(this->side().read(0));
    auto second = this->start(this->side().read(1));
    this->reply("read 0 old", this->side().answer(401));
    this->reply("sign-in", this->side().signedIn("new1"));
    this->reply("read 0 new1", this->side().answer(200, R"({"n":0})"));
    this->expectAnswer(*first, R"({"n":0})");

    this->reply("read 1 old", this->side().answer(401));  // rejected with the token that was replaced meanwhile
    ASSERT_EQ(this->waiting(), typename TestFixture::Lines{"read 1 new1"});
    this->reply("read 1 new1", this->side().answer(200, R"({"n":1})"));
    this->expectAnswer(*second, R"({"n":1})");
    EXPECT_EQ(this->signIns(), 1);
}

// The caller that started a renewal is gone before it ends, so nobody lets the ended renewal go. Its token may
// be rejected since and its failure is of that moment: a later rejection renews anew instead of receiving it.
TYPED_TEST_P(SingleRenewal, AnEndedRenewalWhoseCallerIsGoneIsNotHandedToLaterCalls) {
    for (const bool renewed : {true, false}) {
        SCOPED_TRACE(renewed ? "the renewal signed in" : "the renewal failed");
        TypeParam& side = this->side();
        {
            HeldTask<json::object> gone(side.read(0));
            this->reply("read 0 old", side.answer(401));
            ASSERT_EQ(this->waiting(), typename TestFixture::Lines{"sign-in"});
        }
        if (renewed) {
            this->reply("sign-in", side.signedIn("new1"));
        } else {
            this->reply("sign-in", side.answer(503));
        }
        ASSERT_EQ(this->waiting(), typename TestFixture::Lines{});

        auto later = this->start(side.read(1));
        if (renewed) this->reply("read 1 new1", side.answer(401));
        ASSERT_EQ(this->waiting(), typename TestFixture::Lines{"sign-in"});
        this->reply("sign-in", side.signedIn("new2"));
        ASSERT_EQ(this->waiting(), typename TestFixture::Lines{"read 1 new2"});
        this->reply("read 1 new2", side.answer(200, R"({"n":1})"));
        this->expectAnswer(*later, R"({"n":1})");

        this->freshSide();
    }
}

REGISTER_TYPED_TEST_SUITE_P(SingleRenewal, ReadsRejectedTogetherShareOneSignInAndReplayWithItsToken,
                            ARejectionOfATokenAlreadyReplacedUsesTheNewOneWithoutSigningInAgain,
                            AnEndedRenewalWhoseCallerIsGoneIsNotHandedToLaterCalls);

}  // namespace zel::test
