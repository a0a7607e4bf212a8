// The workspace calls of the server modes: module calls, accounts, projects and purchase sheets, on a scripted
// server, and a whole session over real HTTPS on loopback.

#include "platform/json.h"
#include "remote/remote_workspace.h"
#include "tests/remote/support/https_fixture.h"
#include "tests/remote/support/remote_workspace_rig.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zel {
namespace {

using Kind = RemoteWorkspaceFailure::Kind;
using Lines = std::vector<std::string>;
using Call = std::function<Task<json::object>(RemoteWorkspace&)>;
using test::object;
using test::signInAnswer;
using test::tokenA;
using test::tokenB;
using test::WorkspaceRig;

// A rig with a kept session whose server answers every request at once: the project list with `projects`,
// everything else with {"saved":true}.
struct AnsweringRig : WorkspaceRig {
    // The handler owns the list text, because it still runs after this constructor has returned.
    explicit AnsweringRig(std::string projects = "{}") {
        kept();
        server->respond([projects = std::move(projects)](const http::Request& request) {
            // Only a GET counts as the list: a POST to the same route adds a project and gets the
            // saved answer. Matching the end of the URL leaves the base address out of it.
            const bool list = request.method == "GET" && request.url.ends_with("/projects");
            return test::jsonResponse(200, list ? projects : R"({"saved":true})", request.url);
        });
    }
};

TEST(WorkspaceCalls, ModuleCallsGoToTheModulesPathWithActionAndPayload) {
    AnsweringRig rig;
    auto call = rig.start(rig.workspace->native("legalAudit", "load", object(R"({"year":2024})")));
    // The letter at the end of a sent line tells which token the request carried, here tokenA; a
    // line without one carried none.
    EXPECT_EQ(rig.sent(), Lines{"POST /native/legalAudit a"});
    EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"action":"load","payload":{"year":2024}})")));
    EXPECT_TRUE(json::equal(call->answer.value(), object(R"({"saved":true})")));

    call = rig.start(rig.workspace->native("tasks", "save"));
    // A call without a payload still sends that member, as an empty object, so the body keeps its
    // shape.
    EXPECT_TRUE(json::equal(rig.lastBody(), object(R"({"action":"save","payload":{}})")));

    // The module name becomes part of the path, so names with a hyphen, a digit, a slash, a
    // trailing blank or a letter such as ș are refused. The refusal comes before a request is
    // made, which the unchanged count shows.
    for (const char* module : {"legal-audit", "tasks2", "", "ș", "drive/x", "manual "}) {
        SCOPED_TRACE(module);
        const std::size_t before = rig.server->sent().size();
        call = rig.start(rig.workspace->native(module, "load"));
        EXPECT_EQ(call->kind(), Kind::configuration);
        EXPECT_EQ(rig.server->sent().size(), before);
    }
}

TEST(WorkspaceCalls, AccountsProjectsAndSheetListsTakeTheirRoutes) {
    // Reads carry no body: the payload given to load is dropped, and syncMembers is one more read
    // of the sheet list. The POST rows send the given object as it stands, without the action and
    // payload wrapper of module calls.
    const struct {
        const char* request;
        Call call;
        const char* body;  // nullptr: none
    } cases[] = {
        {"GET /accounts", [](RemoteWorkspace& w) { return w.accounts(std::nullopt); }, nullptr},
        {"POST /accounts", [](RemoteWorkspace& w) { return w.accounts(object(R"({"username":"ion"})")); },
         R"({"username":"ion"})"},
        {"GET /projects", [](RemoteWorkspace& w) { return w.projects("load", object(R"({"x":1})")); }, nullptr},
        {"POST /projects", [](RemoteWorkspace& w) { return w.projects("add", object(R"({"name":"Hala"})")); },
         R"({"name":"Hala"})"},
        {"GET /purchase-sheets", [](RemoteWorkspace& w) { return w.purchases("load", object(R"({"x":1})")); },
         nullptr},
        {"GET /purchase-sheets", [](RemoteWorkspace& w) { return w.purchases("syncMembers"); }, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.request);
        // The project list is made to answer like the other routes here, so that one check of the
        // answer fits each row.
        AnsweringRig rig(R"({"saved":true})");
        auto call = rig.start(row.call(*rig.workspace));
        EXPECT_EQ(rig.sent(), Lines{std::string(row.request) + " a"});
        const std::optional<std::string>& body = rig.server->sent().back().body;
        if (row.body) {
            EXPECT_TRUE(json::equal(rig.lastBody(), object(row.body)));
        } else {
            // No body at all, which is not the same as the empty object a sign-out sends.
            EXPECT_EQ(body, std::nullopt);
        }
        EXPECT_TRUE(json::equal(call->answer.value(), object(R"({"saved":true})")));
    }

    // Actions are matched exactly, so Load with a capital is refused. A save needs an object under
    // sheet: with no payload, or with an array there, it fails before even the project list is
    // asked for.
    const Call refused[] = {
        [](RemoteWorkspace& w) { return w.projects("delete"); },
        [](RemoteWorkspace& w) { return w.projects("Load"); },
        [](RemoteWorkspace& w) { return w.purchases("remove", object(R"({"sheet":{}})")); },
        [](RemoteWorkspace& w) { return w.purchases("save"); },
        [](RemoteWorkspace& w) { return w.purchases("save", object(R"({"sheet":[{"id":"s-1"}]})")); },
    };
    for (const Call& call : refused) {
        AnsweringRig rig;
        auto outcome = rig.start(call(*rig.workspace));
        EXPECT_EQ(outcome->kind(), Kind::unsupported);
        EXPECT_EQ(rig.sent(), Lines{});
    }
}

// A save takes two requests. The first fetches the project list, in which the sheet's project name
// is looked up to set projectId; the second writes the sheet itself, without the payload around
// it. A sheet with a text id is sent by PUT to that id and needs a revision; a new one is sent by
// POST and needs a clientMutationId that is text.
TEST(WorkspacePurchaseSave, TiesTheSheetToItsServerProjectAndSendsIt) {
    // Two entries are odd on purpose: the second has a number as its id, which must reach the
    // sheet as a number, and the third has a blank name and no id.
    const std::string projects =
        R"({"projects":[{"id":"p1","name":"Hala Nord"},{"id":7,"name":"Depozit Sud"},{"name":"  "},)"
        R"({"id":"p4","name":"Șantier"}]})";
    // The longest sheet id that is accepted: these 80 characters end up in the path, while the
    // same id with one more x is refused as configuration.
    const std::string longId(80, 'x');
    // Either the write that goes out (request line and body) or the failure, with the project list only sent.
    using Expected = std::variant<std::pair<std::string, std::string>, Kind>;
    // Project names are compared by a folded key: "  hala   NORD " loses its outer blanks, its
    // inner run shrinks to one blank and case is ignored, so it equals "Hala Nord". Ș and ș fold
    // together too. The sheet's own project text is sent as typed; only projectId is replaced, so
    // "old" becomes "p1".
    const struct {
        const char* name;
        std::string projects;
        // A revision has to be a whole number: 3.0 passes as 3, while 3.5, the text "3" or no
        // revision at all ends in invalidResponse.
        std::string sheet;
        // A sheet without a project is looked up under a blank name and so finds the third entry.
        // That entry has no id, so the sheet's own projectId "p1" is taken out instead of being
        // sent on. With an empty list the same sheet finds nothing and fails as project.
        Expected expected;
    } cases[] = {
        {"key folds blanks and case", projects, R"({"id":"s-1","revision":3,"project":"  hala   NORD ","projectId":"old"})",
         std::pair{"PUT /purchase-sheets/s-1 a",
                   R"({"id":"s-1","revision":3,"project":"  hala   NORD ","projectId":"p1"})"}},
        {"Romanian letters", projects, R"({"id":"s-2","revision":3.0,"project":"ȘANTIER"})",
         std::pair{"PUT /purchase-sheets/s-2 a", R"({"id":"s-2","revision":3,"project":"ȘANTIER","projectId":"p4"})"}},
        {"project id of any type", projects, R"({"clientMutationId":"m1","project":"depozit sud"})",
         std::pair{"POST /purchase-sheets a", R"({"clientMutationId":"m1","project":"depozit sud","projectId":7})"}},
        {"no project name matches a blank one, which has no id", projects,
         R"({"clientMutationId":"m1","projectId":"p1"})",
         std::pair{"POST /purchase-sheets a", R"({"clientMutationId":"m1"})"}},
        {"80 characters", projects, R"({"id":")" + longId + R"(","revision":1,"project":"Hala Nord"})",
         std::pair{"PUT /purchase-sheets/" + longId + " a",
                   R"({"id":")" + longId + R"(","revision":1,"project":"Hala Nord","projectId":"p1"})"}},
        {"numeric id is a new sheet", projects, R"({"id":5,"clientMutationId":"m2","project":"Hala Nord"})",
         std::pair{"POST /purchase-sheets a", R"({"id":5,"clientMutationId":"m2","project":"Hala Nord","projectId":"p1"})"}},
        {"unknown project", projects, R"({"id":"s-1","revision":3,"project":"Hala Vest"})", Kind::project},
        {"no project list", "{}", R"({"id":"s-1","revision":3,"project":"Hala Nord"})", Kind::project},
        {"project list not a list", R"({"projects":{"id":"p1","name":"Hala Nord"}})",
         R"({"id":"s-1","revision":3,"project":"Hala Nord"})", Kind::project},
        {"project list with a non-object", R"({"projects":[{"id":"p1","name":"Hala Nord"},"x"]})",
         R"({"id":"s-1","revision":3,"project":"Hala Nord"})", Kind::project},
        {"empty project list, no project", R"({"projects":[]})", R"({"clientMutationId":"m1"})", Kind::project},
        {"underscore in id", projects, R"({"id":"s_1","revision":3,"project":"Hala Nord"})", Kind::configuration},
        {"81 characters", projects, R"({"id":")" + longId + R"(x","revision":3,"project":"Hala Nord"})",
         Kind::configuration},
        {"revision as text", projects, R"({"id":"s-1","revision":"3","project":"Hala Nord"})", Kind::invalidResponse},
        {"revision with a fraction", projects, R"({"id":"s-1","revision":3.5,"project":"Hala Nord"})",
         Kind::invalidResponse},
        {"no revision", projects, R"({"id":"s-1","project":"Hala Nord"})", Kind::invalidResponse},
        {"new sheet without mutation id", projects, R"({"id":"","project":"Hala Nord"})", Kind::invalidResponse},
        {"numeric mutation id", projects, R"({"clientMutationId":1,"project":"Hala Nord"})", Kind::invalidResponse},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AnsweringRig rig(row.projects);
        json::object payload;
        payload["sheet"] = object(row.sheet);
        auto save = rig.start(rig.workspace->purchases("save", std::move(payload)));
        // The rig answers each request as it is sent, so both steps are over when start returns.
        // Stopping here keeps the checks below from reading an outcome that is not there.
        ASSERT_TRUE(save->finished);
        if (const auto* write = std::get_if<std::pair<std::string, std::string>>(&row.expected)) {
            EXPECT_EQ(rig.sent(), (Lines{"GET /projects a", write->first}));
            EXPECT_TRUE(json::equal(rig.lastBody(), object(write->second)))
                << json::serialize(rig.lastBody()).value();
            EXPECT_TRUE(json::equal(save->answer.value(), object(R"({"saved":true})")));
        } else {
            EXPECT_EQ(save->kind(), std::get<Kind>(row.expected));
            // Even a sheet that is wrong in itself, such as one with an id of 81 characters, is
            // refused only after the list has been fetched. What must not follow is a write.
            EXPECT_EQ(rig.sent(), Lines{"GET /projects a"});
        }
    }
}

TEST(WorkspacePurchaseSave, AFailedWriteIsNotRepeatedAndASignOutStopsIt) {
    const std::string projects = R"({"projects":[{"id":"p1","name":"Hala"}]})";
    const auto sheet = [] { return object(R"({"sheet":{"id":"s-1","revision":2,"project":"Hala"}})"); };
    {
        SCOPED_TRACE("401 on the write");
        // The plain rig is used here because its requests wait until reply answers them, which
        // lets a test choose what happens in between.
        WorkspaceRig rig;
        rig.kept();
        auto save = rig.start(rig.workspace->purchases("save", sheet()));
        rig.reply("GET /projects a", 200, projects);
        rig.reply("PUT /purchase-sheets/s-1 a", 401);
        rig.reply("POST /auth/login", 200, signInAnswer(tokenB, "u1"));
        // The sign-in was renewed, so tokenB is ready, yet the PUT is not sent again: a write is
        // left for the user to repeat, and restored tells the caller so.
        EXPECT_EQ(save->kind(), Kind::restored);
        EXPECT_EQ(rig.sent(), (Lines{"GET /projects a", "PUT /purchase-sheets/s-1 a", "POST /auth/login"}));
    }
    {
        SCOPED_TRACE("sign-out while the project list is fetched");
        WorkspaceRig rig;
        rig.kept();
        auto save = rig.start(rig.workspace->purchases("save", sheet()));
        auto signOut = rig.start(rig.workspace->logout());
        rig.reply("POST /auth/logout a", 200);
        // The list arrives after the session it was asked for has ended. It is refused although it
        // is a good answer, so the save stops between its two steps and no PUT goes out.
        rig.reply("GET /projects a", 200, projects);
        EXPECT_EQ(save->kind(), Kind::sessionChanged);
        EXPECT_EQ(rig.sent(), (Lines{"GET /projects a", "POST /auth/logout a"}));
    }
}

// The server side of a whole session, over real HTTPS: the first module call finds its token expired.
TEST(WorkspaceOverHttps, SignsInRenewsReplaysAndSignsOut) {
    test::TunnelledServer remote;
    // The first sign-in hands out tokenA and later ones tokenB, which makes the renewal visible in
    // the requests.
    int signIns = 0;
    remote.server.respond([&](const test::RecordedRequest& request) {
        const std::string bearer = request.header("Authorization").value_or("");
        if (request.path == "/api/auth/login") {
            ++signIns;
            return test::FakeAnswer::json(200, signInAnswer(signIns == 1 ? tokenA : tokenB, "u1",
                                                            R"(,"display_name":"Ana Pop","department":"Juridic")"));
        }
        // Only tokenB is accepted, so the first load, sent with tokenA, is rejected and sets off
        // the renewal.
        if (request.path == "/api/native/manual")
            return bearer == "Bearer " + tokenB ? test::FakeAnswer::json(200, R"({"sections":["Intro"]})")
                                                : test::FakeAnswer::json(401, R"({"error":"expired"})");
        if (request.path == "/api/projects") return test::FakeAnswer::json(200, R"({"projects":[{"id":"p1","name":"Hala"}]})");
        if (request.path == "/api/purchase-sheets/s-1") return test::FakeAnswer::json(200, R"({"revision":3})");
        // Whatever is left over gets an empty answer; in this session that is the sign-out.
        return test::FakeAnswer::json(204, "");
    });
    // With none of its failures switched on, this vault is a plain store whose content can be read
    // in stored.
    auto tokens = std::make_shared<test::FailingVault>();
    auto logins = std::make_shared<test::FailingVault>();
    auto workspace =
        RemoteWorkspace::create("https://workspace.test/api", {"workspace.test"}, tokens, logins, remote.client());

    // Remembering is needed here: without the kept login, the 401 on the first load would end the
    // session.
    const json::object record = test::runSync(workspace->login("ana", "parolă", true));
    // Angajat is the role given to a user who comes without one.
    EXPECT_TRUE(json::equal(record, object(R"({"ok":true,"accountId":"u1","displayName":"Ana Pop","role":"Angajat",)"
                                           R"("department":"Juridic","manual":{}})")));
    EXPECT_TRUE(json::equal(test::runSync(workspace->native("manual", "load")), object(R"({"sections":["Intro"]})")));
    // The caller saw only the final answer; the stored token is what shows that a renewal took
    // place on the way.
    EXPECT_EQ(tokens->stored, tokenB);
    // The name hala finds the project Hala, whose id p1 is checked in the sent body below. What
    // comes back is the answer to the PUT, not the project list.
    EXPECT_TRUE(json::equal(
        test::runSync(workspace->purchases("save", object(R"({"sheet":{"id":"s-1","revision":2,"project":"hala"}})"))),
        object(R"({"revision":3})")));
    test::runSync(workspace->logout());
    EXPECT_EQ(tokens->stored, std::nullopt);
    EXPECT_EQ(logins->stored, std::nullopt);

    Lines seen;
    for (const test::RecordedRequest& request : remote.server.requests()) {
        const std::optional<std::string> bearer = request.header("Authorization");
        // Marks each request with the token it carried, in the form the rig uses for its sent
        // lines.
        seen.push_back(request.method + ' ' + request.path +
                       (bearer == "Bearer " + tokenA ? " a" : bearer == "Bearer " + tokenB ? " b" : ""));
    }
    // The renewal sits between the two loads of the manual, and everything after it carries
    // tokenB, the sign-out included.
    EXPECT_EQ(seen, (Lines{"POST /api/auth/login", "POST /api/native/manual a", "POST /api/auth/login",
                           "POST /api/native/manual b", "GET /api/projects b", "PUT /api/purchase-sheets/s-1 b",
                           "POST /api/auth/logout b"}));
    const test::RecordedRequest& renewal = remote.server.requests()[2];
    EXPECT_EQ(renewal.header("Content-Type"), "application/json");
    // The third request is the renewal: it repeats the name and password of the first sign-in,
    // with the ă unchanged after passing through the vault.
    EXPECT_TRUE(json::equal(json::parse(renewal.body).value(), object(R"({"username":"ana","password":"parolă"})")));
    EXPECT_TRUE(json::equal(json::parse(remote.server.requests()[5].body).value(),
                            object(R"({"id":"s-1","revision":2,"project":"hala","projectId":"p1"})")));
}

}  // namespace
}  // namespace zel
