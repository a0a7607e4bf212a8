#pragma once
// A workspace client on a scripted server, with vaults the test can read and make fail, and calls that run
// side by side: start() runs a call until it waits for the server, reply() answers one of the waiting requests.

#include "platform/json.h"
#include "platform/task.h"
#include "remote/remote_workspace.h"
#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"
#include "tests/support/failing_vault.h"
#include "tests/support/scripted_http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::test {

inline const std::string tokenA(64, 'a'), tokenB(64, 'b'), tokenC(64, 'c');
inline constexpr const char* rememberedAna = R"({"identifier":"ana","password":"pw","account":"u1"})";


// The end of a call started with start().
struct Outcome {
    bool finished = false;
    std::optional<json::object> answer;  // also set ({}) when a call without result succeeds
    std::exception_ptr error;

    // The failure's case; fails the test when the call succeeded or failed otherwise.
    RemoteWorkspaceFailure failure() const {
        if (!finished) throw std::logic_error("the call has not finished");
        if (!error) throw std::logic_error("the call succeeded");
        try {
            std::rethrow_exception(error);
        } catch (const RemoteWorkspaceFailure& failure) {
            return failure;
        }
    }
    RemoteWorkspaceFailure::Kind kind() const { return failure().kind(); }
};

inline Task<void> capture(Task<json::object> call, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->answer = co_await std::move(call);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline Task<void> capture(Task<void> call, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(call);
        outcome->answer = json::object();
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline json::object object(std::string_view text) { return json::parse(text).value().as_object(); }

// A sign-in answer for `token` and the account `id`, with more members of "user" when given (",..." text).
inline std::string signInAnswer(const std::string& token, std::string_view id, std::string_view moreUser = "") {
    return R"({"token":")" + token + R"(","user":{"id":")" + std::string(id) + '"' + std::string(moreUser) + "}}";
}

struct WorkspaceRig {
    static constexpr std::string_view base = "https://workspace.test/api";

    std::shared_ptr<ScriptedHttpClient> server = std::make_shared<ScriptedHttpClient>();
    std::shared_ptr<FailingVault> tokens = std::make_shared<FailingVault>();
    std::shared_ptr<FailingVault> logins = std::make_shared<FailingVault>();
    std::shared_ptr<RemoteWorkspace> workspace =
        RemoteWorkspace::create(base, {"workspace.test"}, tokens, logins, server);

    WorkspaceRig() = default;
    WorkspaceRig(const WorkspaceRig&) = delete;
    WorkspaceRig& operator=(const WorkspaceRig&) = delete;
    // Ends the calls a test left waiting, so that their frames are freed.
    ~WorkspaceRig() {
        for (int round = 0; round < 100 && server->waiting() > 0; ++round)
            server->fail(0, std::make_exception_ptr(std::runtime_error("the test is over")));
    }

    // A session kept by an earlier run: tokenA, and the remembered login of ana (account u1) when asked.
    WorkspaceRig& kept(bool withLogin = true) {
        tokens->stored = tokenA;
        if (withLogin) logins->stored = rememberedAna;
        return *this;
    }

    template <class T>
    std::shared_ptr<Outcome> start(Task<T> call) {
        auto outcome = std::make_shared<Outcome>();
        spawn(capture(std::move(call), outcome));
        return outcome;
    }

    // Each request sent so far as "METHOD /path", followed by " a", " b", " c" when it carried tokenA, B or C.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const http::Request& request : server->sent()) lines.push_back(describe(request));
        return lines;
    }
    // The same for the requests still waiting.
    std::vector<std::string> waiting() const {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < server->waiting(); ++i) lines.push_back(describe(server->waitingRequest(i)));
        return lines;
    }

    // Answers the oldest waiting request described as `line` (see sent()).
    void reply(std::string_view line, int status, std::string body = "{}") {
        for (std::size_t i = 0; i < server->waiting(); ++i) {
            const http::Request& request = server->waitingRequest(i);
            if (describe(request) != line) continue;
            const std::string url = request.url;
            server->answer(i, jsonResponse(status, std::move(body), url));
            return;
        }
        ADD_FAILURE() << "no waiting request " << line;
    }
    void replyFailure(std::string_view line, std::exception_ptr error) {
        for (std::size_t i = 0; i < server->waiting(); ++i) {
            if (describe(server->waitingRequest(i)) != line) continue;
            server->fail(i, std::move(error));
            return;
        }
        ADD_FAILURE() << "no waiting request " << line;
    }

    // The JSON body of the last request sent.
    json::value lastBody() const {
        const http::Request& request = server->sent().back();
        return request.body ? json::parse(*request.body).value() : json::value();
    }

    static std::string describe(const http::Request& request) {
        std::string line = request.method + ' ' + request.url.substr(base.size());
        const auto authorization = std::find_if(request.headers.begin(), request.headers.end(),
                                                [](const http::Header& header) { return header.first == "Authorization"; });
        if (authorization == request.headers.end()) return line;
        const std::string token = authorization->second.substr(std::string_view("Bearer ").size());
        for (const std::string* known : {&tokenA, &tokenB, &tokenC})
            if (token == *known) return line + ' ' + known->front();
        return line + ' ' + token;
    }
};

}  // namespace zel::test
