// `send` over real HTTPS on loopback, and its checks that need no server.

#include "platform/data_format_error.h"
#include "platform/json.h"
#include "remote/remote_workspace_failure.h"
#include "remote/workspace_transport.h"
#include "platform/main_context.h"
#include "tests/remote/support/https_fixture.h"
#include "tests/support/scripted_http_client.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zel {
namespace {

using Kind = RemoteWorkspaceFailure::Kind;
using test::FakeAnswer;
using test::runSync;

// Expected whenever a failing answer carries no "error" string of its own: the field is missing or
// not a string, or the body is an array or empty.
constexpr const char* fallbackText = "Cererea nu a reușit. Reîncarcă înainte de a încerca din nou.";

class WorkspaceSend : public ::testing::Test {
protected:
    // Must stay declared before the transport, whose initializer calls remote.client(): members
    // are initialized in the order of their declaration.
    test::TunnelledServer remote;
    // The base address ends in /api, so a test that sends "/me" finds "/api/me" in the server's
    // record.
    WorkspaceTransport transport{"https://workspace.test/api", {"workspace.test"}, remote.client()};

    // Runs the transport's task to its end on the spot, so a test gets the answer, or the
    // exception, as from a plain function call.
    json::object send(std::string method, std::string path, std::optional<json::object> body = std::nullopt,
                      std::optional<std::string> token = std::nullopt) {
        return runSync(transport.send(std::move(method), std::move(path), std::move(body), std::move(token)));
    }

    // Returns the failure as a value so that tests can compare it whole. A DataFormatError or any
    // other exception passes through and fails the test.
    RemoteWorkspaceFailure failureOf(std::string path, std::optional<std::string> token = std::nullopt) {
        try {
            send("GET", std::move(path), std::nullopt, std::move(token));
        } catch (const RemoteWorkspaceFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "expected a failure";
        // Reached only when the send succeeded. Some value has to be returned, and a test that
        // expects configuration() would match it, so it is the failure recorded above that makes
        // the test fail.
        return RemoteWorkspaceFailure::configuration();
    }
};

// What each answer becomes: an object, a failure of the client, or the platform's parse error.
struct AnswerCase {
    const char* name;
    int status;
    std::string body;
    // The alternative held selects the check: a const char* is the JSON text of the expected
    // object, a RemoteWorkspaceFailure is compared with the one thrown, and for a DataFormatError
    // only the type is checked.
    std::variant<const char*, RemoteWorkspaceFailure, DataFormatError> expected;
};

TEST_F(WorkspaceSend, JudgesEveryAnswer) {
    // The rows fix an order of judgement. A body that is not JSON is a parse error whatever the
    // status, so the 500 HTML page and the 401 "Unauthorized" both give DataFormatError. An empty
    // body is no parse error: it gives {} for 200 and 204, and the failure of the status for 401
    // and 403. A 401 that parses is unauthenticated, and its own error text is not used. With
    // status 200 an array becomes {}, while a lone number or string is refused.
    const AnswerCase cases[] = {
        {"object", 200, R"({"ok":true,"rows":[1,2.5,"ș"]})", R"({"ok":true,"rows":[1,2.5,"ș"]})"},
        {"created", 201, R"({"id":"p-1"})", R"({"id":"p-1"})"},
        {"empty 204", 204, "", "{}"},
        {"empty 200", 200, "", "{}"},
        {"array", 200, "[1,2]", "{}"},
        {"scalar number", 200, "42", DataFormatError::unreadable()},
        {"scalar string", 200, R"("ok")", DataFormatError::unreadable()},
        {"plain text", 200, "Bine ați venit", DataFormatError::unreadable()},
        {"html error page", 500, "<html><body>Bad gateway</body></html>", DataFormatError::unreadable()},
        {"401 empty", 401, "", RemoteWorkspaceFailure::unauthenticated()},
        {"401 json", 401, R"({"error":"Token expirat.","ok":true})", RemoteWorkspaceFailure::unauthenticated()},
        {"401 not json", 401, "Unauthorized", DataFormatError::unreadable()},
        {"500 with text", 500, R"({"error":"Proiectul nu există."})",
         RemoteWorkspaceFailure::http(500, "Proiectul nu există.")},
        {"500 numeric error", 500, R"({"error":5})", RemoteWorkspaceFailure::http(500, fallbackText)},
        {"500 no error", 500, R"({"message":"x"})", RemoteWorkspaceFailure::http(500, fallbackText)},
        {"409 array", 409, R"(["error"])", RemoteWorkspaceFailure::http(409, fallbackText)},
        {"403 empty", 403, "", RemoteWorkspaceFailure::http(403, fallbackText)},
    };
    for (const AnswerCase& row : cases) {
        SCOPED_TRACE(row.name);
        remote.server.answer(FakeAnswer::json(row.status, row.body));
        if (const auto* expected = std::get_if<const char*>(&row.expected)) {
            // Both sides are compared as parsed JSON, so the row need not match the answer's text
            // character by character.
            EXPECT_TRUE(json::equal(send("POST", "/native/manual", json::object{{"action", "load"}}),
                                    json::parse(*expected).value()));
        } else if (const auto* failure = std::get_if<RemoteWorkspaceFailure>(&row.expected)) {
            try {
                send("POST", "/native/manual", json::object{{"action", "load"}});
                ADD_FAILURE() << "expected " << failure->what();
            } catch (const RemoteWorkspaceFailure& thrown) {
                EXPECT_EQ(thrown, *failure) << thrown.what();
            }
        } else {
            EXPECT_THROW(send("POST", "/native/manual", json::object{{"action", "load"}}), DataFormatError);
        }
    }
}

TEST_F(WorkspaceSend, ARedirectIsTheAnswerAndIsNotFollowed) {
    // The Location points to the same host that the transport allows, so the redirect is not
    // stopped by a foreign address. Had it been followed, the second answer would be a 200 and
    // failureOf would report that no failure came.
    remote.server.respond([](const test::RecordedRequest& request) {
        if (request.path == "/api/me")
            return FakeAnswer{302, "", {{"Location", "https://workspace.test/api/elsewhere"}}};
        return FakeAnswer::json(200, R"({"followed":true})");
    });
    EXPECT_EQ(failureOf("/me"), RemoteWorkspaceFailure::http(302, fallbackText));
    // A single request on record shows that the redirect target was not contacted at all. ASSERT
    // stops the test here if the count is wrong, before the element is read.
    ASSERT_EQ(remote.server.requests().size(), 1u);
    EXPECT_EQ(remote.server.requests()[0].path, "/api/me");
}

TEST_F(WorkspaceSend, AcceptsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
    // Builds a JSON object of exactly the given number of bytes. The head {"pad":" takes 8 and the
    // tail "} takes 2, so a size of 20 leaves 10 letters in between.
    auto padded = [](std::size_t size) {
        const std::string head = R"({"pad":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    // The limit has to hold for both framings: with a length the size is announced before the
    // body, while a chunked answer shows it only as the body is read.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        FakeAnswer exact = FakeAnswer::json(200, padded(WorkspaceTransport::maxAnswerBytes));
        exact.chunked = chunked;
        remote.server.answer(exact);
        const json::object answer = send("GET", "/native/governance");
        // The 10 bytes are the head and tail around the padding, so this shows that the whole body
        // arrived and nothing was cut off at the limit.
        EXPECT_EQ(answer.at("pad").as_string().size(), WorkspaceTransport::maxAnswerBytes - 10);

        // One byte over the limit must be refused outright as an invalid response, not shortened
        // to fit.
        FakeAnswer over = FakeAnswer::json(200, padded(WorkspaceTransport::maxAnswerBytes + 1));
        over.chunked = chunked;
        remote.server.answer(over);
        EXPECT_EQ(failureOf("/native/governance"), RemoteWorkspaceFailure::invalidResponse());
    }
}

TEST_F(WorkspaceSend, SendsTheMethodPathHeadersAndBody) {
    remote.server.answer(FakeAnswer::json(200, "{}"));
    // The path is given unescaped. The space must be sent as %20 and "ș" as %C8%99, its two UTF-8
    // bytes, while the slashes stay as separators.
    send("PUT", "/purchase-sheets/ps 1/ș", json::object{{"title", "Oferta „nouă”"}, {"qty", 3}}, "a1b2");
    send("GET", "/me");

    ASSERT_EQ(remote.server.requests().size(), 2u);
    const test::RecordedRequest& put = remote.server.requests()[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/api/purchase-sheets/ps%201/%C8%99");
    EXPECT_EQ(put.query, std::nullopt);
    EXPECT_EQ(put.header("Accept"), "application/json");
    EXPECT_EQ(put.header("Authorization"), "Bearer a1b2");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    // The body is parsed before the comparison, so the test does not depend on how the serializer
    // orders or escapes the text.
    EXPECT_TRUE(json::equal(json::parse(put.body).value(), json::object{{"title", "Oferta „nouă”"}, {"qty", 3}}));

    const test::RecordedRequest& get = remote.server.requests()[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/api/me");
    EXPECT_EQ(get.header("Accept"), "application/json");
    // Without a token there is no Authorization header at all, and without a body no Content-Type;
    // an empty value would not equal nullopt.
    EXPECT_EQ(get.header("Authorization"), std::nullopt);
    EXPECT_EQ(get.header("Content-Type"), std::nullopt);
    EXPECT_EQ(get.body, "");

    // Both went through the proxy's tunnel to the host of the base address.
    ASSERT_FALSE(remote.proxy.requestLines().empty());
    // The number of tunnels is left open, since a connection may be reused for the second request.
    // What counts is that each tunnel leads to this host and port.
    for (const std::string& line : remote.proxy.requestLines()) EXPECT_EQ(line, "CONNECT workspace.test:443 HTTP/1.1");
}

TEST_F(WorkspaceSend, KeepsNoCookies) {
    // The same answer serves both requests, so a client that kept cookies would send sid=abc with
    // the second one.
    remote.server.answer({200, "{}", {{"Set-Cookie", "sid=abc; Path=/"}, {"Content-Type", "application/json"}}});
    send("GET", "/me");
    send("GET", "/me");
    ASSERT_EQ(remote.server.requests().size(), 2u);
    EXPECT_EQ(remote.server.requests()[1].header("Cookie"), std::nullopt);
}

TEST_F(WorkspaceSend, RefusesABadPathBeforeSendingAnything) {
    // The paths lack the leading slash, are empty, contain "..", or carry a query or fragment. The
    // last one, "/a/b..c", shows that two dots are refused anywhere, even inside a segment where
    // they would not climb a directory.
    for (const char* path : {"native/tasks", "", "/native/../admin", "/..", "/me?x=1", "/me#top", "/a/b..c"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failureOf(path), RemoteWorkspaceFailure::configuration());
    }
    // Checked after the loop, so it covers all the paths: the failure has to come before any
    // request leaves.
    EXPECT_TRUE(remote.server.requests().empty());
}

TEST_F(WorkspaceSend, NeverPutsATokenWithAControlCharacterIntoAHeader) {
    remote.server.answer(FakeAnswer::json(200, "{}"));
    // CR and LF would end the header line, so the first token would add a header of its own to the
    // request. Tab and DEL (0x7f) do not break the line but are refused as well. The caller sees
    // unauthenticated, the same failure as for a 401.
    for (const char* token : {"abc\r\nX-Injected: 1", "abc\n", "a\tb", "a\x7f"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(failureOf("/me", std::string(token)), RemoteWorkspaceFailure::unauthenticated());
    }
    EXPECT_TRUE(remote.server.requests().empty());
}

TEST(WorkspaceSendAddress, AppendsThePathToEveryFormOfBase) {
    test::TunnelledServer remote;
    remote.server.answer(FakeAnswer::json(200, "{}"));
    // A trailing slash on the base must not double the slash before the path, and an explicit :443
    // must not end up in it. The first two bases give /native/tasks, the last two
    // /api/native/tasks.
    for (const char* base : {"https://workspace.test", "https://workspace.test/", "https://workspace.test:443/api/",
                             "https://workspace.test/api"}) {
        // Each base gets its own transport, but all share one server, so the four requests are
        // recorded in the order of the bases.
        WorkspaceTransport transport(base, {"workspace.test"}, remote.client());
        runSync(transport.send("POST", "/native/tasks", json::object{{"action", "recipients"}}, std::nullopt));
    }
    ASSERT_EQ(remote.server.requests().size(), 4u);
    EXPECT_EQ(remote.server.requests()[0].path, "/native/tasks");
    EXPECT_EQ(remote.server.requests()[1].path, "/native/tasks");
    EXPECT_EQ(remote.server.requests()[2].path, "/api/native/tasks");
    EXPECT_EQ(remote.server.requests()[3].path, "/api/native/tasks");
}

TEST(WorkspaceSendScripted, RefusesAnAnswerFromAnotherHost) {
    auto client = std::make_shared<test::ScriptedHttpClient>();
    WorkspaceTransport transport("https://workspace.test/api", {"workspace.test"}, client);
    // The second address differs from the allowed host only by a capital letter and is still
    // refused, so the answer's host has to match as written. The empty address names no host and
    // is refused too.
    for (const char* url : {"https://other.test/api/me", "https://Workspace.test/api/me", ""}) {
        SCOPED_TRACE(url);
        // The last argument is the address the answer claims to come from; the request itself goes
        // to workspace.test each time.
        client->respond([url](const http::Request&) { return test::jsonResponse(200, "{}", url); });
        try {
            runSync(transport.send("GET", "/me", std::nullopt, std::nullopt));
            ADD_FAILURE() << "expected invalidResponse";
        } catch (const RemoteWorkspaceFailure& failure) {
            EXPECT_EQ(failure.kind(), Kind::invalidResponse);
        }
    }
    // The control case: with the request's own address echoed back, the same transport accepts the
    // answer, so the refusals above were about the address alone.
    client->respond(
        [](const http::Request& request) { return test::jsonResponse(200, R"({"ok":true})", request.url); });
    EXPECT_TRUE(runSync(transport.send("GET", "/me", std::nullopt, std::nullopt)).at("ok").as_bool());

    // Every request carries the whole-exchange limit and the answer-size cap.
    ASSERT_FALSE(client->sent().empty());
    EXPECT_EQ(client->sent().back().url, "https://workspace.test/api/me");
    EXPECT_EQ(client->sent().back().totalTimeout, std::chrono::seconds(60));
    // 32 * 1024 * 1024 bytes, written out as a number so that a change of the transport's limit
    // shows up here.
    EXPECT_EQ(client->sent().back().maxBodyBytes, 33'554'432u);
}

TEST(WorkspaceSendScripted, ABodyThatCannotBeWrittenFailsBeforeSending) {
    auto client = std::make_shared<test::ScriptedHttpClient>();
    WorkspaceTransport transport("https://workspace.test", {"workspace.test"}, client);
    // The byte 0xff cannot appear in UTF-8, so the object has no valid JSON text. The error must
    // come from writing the body, before the client is handed a request.
    EXPECT_THROW(
        runSync(transport.send("POST", "/native/x", json::object{{"bad", std::string("\xff", 1)}}, std::nullopt)),
        DataFormatError);
    EXPECT_TRUE(client->sent().empty());
}

// Requests in flight wait independently: each gets its own answer whatever order the answers come in, and
// a transport failure reaches its caller unchanged.
TEST(WorkspaceSendScripted, RequestsInFlightInterleave) {
    // No responder is set, so every request stays waiting until the test answers or fails it by
    // index.
    auto client = std::make_shared<test::ScriptedHttpClient>();
    WorkspaceTransport transport("https://workspace.test", {"workspace.test"}, client);
    struct Outcome {
        std::optional<json::object> answer;
        std::exception_ptr error;
    } first, second, third;
    // Stores the result or the exception instead of letting it leave the spawned task. The outcome
    // is held by reference, so the three structs must outlive the tasks, which all finish before
    // the assertions that read them.
    auto run = [](Task<json::object> task, Outcome& out) -> Task<void> {
        try {
            out.answer = co_await std::move(task);
        } catch (...) {
            out.error = std::current_exception();
        }
    };
    spawn(run(transport.send("GET", "/one", std::nullopt, std::nullopt), first));
    spawn(run(transport.send("GET", "/two", std::nullopt, std::nullopt), second));
    spawn(run(transport.send("GET", "/three", std::nullopt, std::nullopt), third));
    // Nothing has run the main loop since the spawns, so each task went as far as its request at
    // once, and all three are in flight together.
    ASSERT_EQ(client->waiting(), 3u);
    // The requests are settled from the highest index down, so that settling one cannot shift the
    // index of another that is still waiting.
    client->fail(2, std::make_exception_ptr(GLibError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out.")));
    client->answer(1, test::jsonResponse(200, R"({"n":2})", "https://workspace.test/two"));
    // The first call must still be pending although both later ones have ended.
    EXPECT_FALSE(first.answer || first.error);
    client->answer(0, test::jsonResponse(200, R"({"n":1})", "https://workspace.test/one"));
    ASSERT_TRUE(first.answer && second.answer && third.error);
    EXPECT_EQ(first.answer->at("n").as_int64(), 1);
    EXPECT_EQ(second.answer->at("n").as_int64(), 2);
    // Rethrown to look at its type: the caller must receive the original GLibError with its domain
    // and code, not a RemoteWorkspaceFailure made from it.
    try {
        std::rethrow_exception(third.error);
    } catch (const GLibError& error) {
        EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
    }
}

}  // namespace
}  // namespace zel
