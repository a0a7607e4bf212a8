// The page's CRM requests: who is admitted, how each action reads its payload and reaches the CRM client, the
// answers the page receives, and the file panels, attachment preview and export file around them.

#include "app/support/app_fixture.h"
#include "app/crm/crm_panels.h"
#include "tests/crm/support/crm_fixture.h"
#include "tests/support/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/file_writer.h"

#include <fstream>
#include <map>
#include <set>

namespace zel {
namespace {

namespace fs = std::filesystem;

// The prefix ends in JavaScript's spread operator, so the script passes the elements of one JSON
// array as separate arguments: the message id, the success flag and the content. answers() relies
// on this shape when it cuts the array back out of the script.
constexpr std::string_view replyPrefix = "window.zelCrm?.resolveResponse(...";
// The one text for every refused admission, from a foreign account to a missing CRM address. The
// page cannot tell these causes apart from the answer.
constexpr const char* notConfigured = "CRM-ul nu este configurat în această instalare.";
// The text for a malformed or unknown request. The CRM client gives the same text for a path it
// will not send and for a staged file it does not know, so tests that must tell the two apart also
// check whether anything was sent.
constexpr const char* notAllowed = "Cererea către CRM nu este permisă.";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a failed comparison rather than an exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Meant for literals written in the tests: the text must parse and must be a JSON object, because
// neither is checked here.
json::object object(std::string_view text) { return json::parse(text)->get_object(); }

// Builds the content a failed answer carries in its third element, {"error": text}, for comparison
// as a whole object. An extra field in the answer would therefore fail the test as well.
json::value errorOf(std::string_view text) { return json::object{{"error", text}}; }

// A signed-in delegate whose CRM client talks to a scripted CRM server and holds a session.
struct CrmPage {
    testing::AppFixture fixture;
    test::CrmFixture crm;
    // Declared after fixture and crm so that it is destroyed before them: the delegate uses the
    // fake web view, panels and CRM client until it goes. One test resets it early and still reads
    // the scripts, which belong to the fixture.
    std::unique_ptr<AppDelegate> app;
    int sequence = 0;
    // Counts calls of the bridge factory, which shows how many CRM clients the delegate had built
    // for the messages it served.
    int clientsBuilt = 0;

    explicit CrmPage(bool crmAddress = true, std::string account = "corvela") {
        if (crmAddress) fixture.variables["ZEL_CRM_BASE_URL"] = std::string(test::crmBase);
        // The variable and the factory must both be in place before launch(), which starts the
        // delegate from this fixture. The factory passes on the base address the delegate worked
        // out but swaps in the scripted client and the test vault. It captures this, so a CrmPage
        // has to stay where it was constructed.
        fixture.factories.crmBridge = [this](const std::optional<Url>& base, auto, auto) {
            ++clientsBuilt;
            return CrmBridge::create(base, crm.vault, crm.remembered, crm.client);
        };
        app = fixture.launch();
        app->signIn(account, "Corvela");
        crm.keepSession("zcrm1_kept");
        // Starting and signing in may already have run scripts on the page. They are dropped here
        // because answers() expects every recorded script to be a CRM reply and counts positions
        // from the first one.
        fixture.ui.webView.scripts.clear();
    }

    // Every request answered at once with {"served": "METHOD path?query"}, or with `body` for `line`.
    void serve(std::map<std::string, std::pair<int, std::string>> answers = {}) {
        // The handler owns its copy of the table, since it runs long after serve() has returned.
        // Calling serve() again puts a new handler in place, which the export test uses to change
        // the server's answer between requests on one page.
        crm.respond([answers = std::move(answers)](const std::string& path, const http::Request& request) {
            const std::string line = request.method + " " + path;
            // The key is the whole line including the query, so "GET crm/export" and "GET
            // crm/export?status=nou" are two separate entries and an unexpected query misses its
            // entry.
            if (auto found = answers.find(line); found != answers.end())
                return test::answer(found->second.first, found->second.second);
            // A line with no entry is echoed back, so a test can read from the page's answer alone
            // which request the server received.
            json::object served;
            served["served"] = line;
            return test::answer(200, *json::serialize(served));
        });
    }

    // Sends the message as the page would and returns without running the main loop, so an answer
    // already present after this call was given synchronously. Ids run crm-1, crm-2 and so on
    // within one page, which keeps every answer traceable to its message.
    std::string post(std::string_view action, json::object payload = {}, json::value account = "corvela") {
        const std::string id = "crm-" + std::to_string(++sequence);
        json::object body{{"id", id}, {"action", action}, {"payload", std::move(payload)}};
        // A null account stands for a message without the key at all, not for one whose account is
        // null.
        if (!account.is_null()) body["account"] = std::move(account);
        app->didReceiveScriptMessage("crm", json::value(std::move(body)));
        return id;
    }

    // Every answer the page received, in order.
    std::vector<json::array> answers() const {
        std::vector<json::array> all;
        for (const std::string& script : fixture.ui.webView.scripts) {
            // A script of any other shape fails the test here, which also catches unrelated
            // scripts run after the constructor cleared the list.
            EXPECT_TRUE(script.starts_with(replyPrefix) && script.ends_with(")")) << script;
            // Removes the prefix in front and the closing parenthesis behind. For the array
            // ["crm-1",true,{}] the script has 52 characters: 52 - 34 for the prefix - 1 for the
            // parenthesis leaves the 17 of the array.
            const auto text = std::string_view(script).substr(replyPrefix.size(), script.size() - replyPrefix.size() - 1);
            all.push_back(json::parse(text)->get_array());
        }
        return all;
    }
    std::optional<json::array> answerTo(const std::string& id) const {
        std::optional<json::array> found;
        for (json::array& answer : answers()) {
            // The loop goes on after a match on purpose: a second answer with the same id then
            // finds `found` already set and fails the test. Stopping at the first match would hide
            // double answers.
            if (answer.at(0).as_string() != id) continue;
            EXPECT_FALSE(found) << "answered twice: " << id;
            found = std::move(answer);
        }
        return found;
    }
    // Posts and drives the main loop until the message is answered; [] when it never is.
    json::array ask(std::string_view action, json::object payload = {}) {
        const std::string id = post(action, std::move(payload));
        // The condition parses every recorded script anew on each turn, so a malformed reply is
        // reported while waiting. The wait can also end without an answer, which is why the result
        // is looked up again afterwards instead of being assumed.
        test::runMainLoopUntil([&] { return answerTo(id).has_value(); });
        auto answer = answerTo(id);
        EXPECT_TRUE(answer) << "no answer to " << action;
        if (answer) {
            // Every reply has exactly the id, the flag and the content. Callers that index the
            // result first assert this size where an empty array is a realistic outcome.
            EXPECT_EQ(answer->size(), 3u);
        }
        return answer.value_or(json::array{});
    }
    // The requests in the order they were sent, each as method, space and path with query, the
    // same form serve() uses for its keys.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const http::Request& request : crm.client->sent())
            lines.push_back(request.method + " " + test::CrmFixture::pathOf(request));
        return lines;
    }
    // Creates a file for an open panel to return. The name is used byte for byte, which lets a
    // test pass one that is not valid UTF-8. The "chosen" folder keeps these inputs apart from
    // "saved" and "tmp", where the tests look for output.
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = fixture.folder / "chosen" / name;
        files::writeAtomically(path, content);
        return path;
    }
};

// Each case breaks one condition of admission and must give the same refusal without a request to
// the server. The final part sends the matching message and expects it to be served, so the
// refusals cannot come from a setup that serves nothing.
TEST(CrmPageRouter, AdmitsOnlyTheSignedInAccountWithACrmClient) {
    struct Case {
        const char* what;
        bool crmAddress;
        std::string signedIn;  // empty: nobody
        json::value account;
    };
    // Accounts are compared exactly, so "Corvela" is not "corvela". In the "ana.pop" case the
    // message and the signed-in account agree, so the refusal comes from the id itself; in the
    // last case they agree too and only the address is missing.
    const Case cases[] = {
        {"another account", true, "corvela", "ruvik"},
        {"the account in other letter case", true, "corvela", "Corvela"},
        {"no account in the message", true, "corvela", nullptr},
        {"an account that is not a string", true, "corvela", 7},
        {"nobody signed in", true, "", "corvela"},
        {"an account id the CRM client refuses", true, "ana.pop", "ana.pop"},
        {"no CRM address", false, "corvela", "corvela"},
    };
    for (const Case& c : cases) {
        // The constructor signs somebody in every time, so the case with nobody signed in starts
        // as "corvela" and signs out again.
        CrmPage page(c.crmAddress, c.signedIn.empty() ? "corvela" : c.signedIn);
        if (c.signedIn.empty()) page.app->signOut();
        page.serve();
        // post() is used rather than ask(), because ask() runs the main loop and would also accept
        // a refusal that came later from a task.
        const std::string id = page.post("me", {}, c.account);
        // Refused before any task starts: the answer is already there.
        auto answer = page.answerTo(id);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->at(1), false) << c.what;
        EXPECT_TRUE(json::equal(answer->at(2), errorOf(notConfigured))) << c.what;
        EXPECT_TRUE(page.crm.client->sent().empty()) << c.what;
    }

    // The same message for the signed-in account is served.
    CrmPage page;
    page.serve();
    auto served = page.ask("me");
    EXPECT_EQ(served.at(1), true);
    EXPECT_TRUE(json::equal(served.at(2), json::object{{"served", "GET auth/me"}}));
    EXPECT_EQ(page.clientsBuilt, 1);
}

// The id is the only way to address a reply, so without a string id even a refusal has nowhere to
// go. The body with id null also names a foreign account, which shows that the admission refusal
// is not sent either.
TEST(CrmPageRouter, AMessageWithoutAStringIdIsNeverAnswered) {
    CrmPage page;
    page.serve();
    for (const char* body : {R"({"action":"me","account":"corvela"})", R"({"id":5,"action":"me","account":"corvela"})",
                             R"({"id":null,"action":"me","account":"ruvik"})", "{}"}) {
        page.app->didReceiveScriptMessage("crm", *json::parse(body));
    }
    // Silence has no event to wait for, so the loop runs for a fixed time in which a wrongly
    // started task could still send or answer.
    test::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(page.fixture.ui.webView.scripts.empty());
    EXPECT_TRUE(page.crm.client->sent().empty());
    EXPECT_EQ(page.ask("me").at(1), true);  // while one with an id is served
}

// Every payload here breaks a rule on its shape and must be refused before a request is sent or a
// panel opens. The cases share one page, so the checks after the loop cover all of them together.
TEST(CrmPageRouter, RefusesBadRequestsBeforeTheClientIsAsked) {
    struct Case {
        const char* action;
        const char* payload;
    };
    // Action names are case-sensitive. Base64 must be non-empty, padded and without spaces: "QQ"
    // lacks its padding and "QU Jk" holds a space. An attachment id must be a positive whole
    // number, not 0, 2.5 or "12". A note that names staged files may not carry an offer key as
    // well, not even with null. Client keys with a slash are refused, since they become part of a
    // path.
    const Case cases[] = {
        {"", "{}"},
        {"unknown", "{}"},
        {"Login", R"({"email":"a@zel.ro","password":"p"})"},
        {"login", R"({"email":"","password":"p"})"},
        {"login", R"({"email":"a@zel.ro","password":""})"},
        {"login", R"({"email":"a@zel.ro"})"},
        {"get", R"({"path":7})"},
        {"task", R"({"path":"crm/clients/c1/tasks","task":[]})"},
        {"status", R"({"path":"crm/clients/c1/status","status":1})"},
        {"followup", R"({"path":"crm/clients/c1/followup"})"},
        {"note", R"({"note":"x"})"},
        {"note", R"({"path":"crm/clients/c1/notes","note":"x","files":"F1"})"},
        {"note", R"({"path":"crm/clients/c1/notes","note":"x","files":["F1",2]})"},
        {"note", R"({"path":"crm/clients/c1/notes","note":"x","files":["F1"],"offer":{"kind":"offer","offer_value":1200}})"},
        {"note", R"({"path":"crm/clients/c1/notes","note":"x","files":["F1"],"offer":null})"},
        {"pickNoteFiles", R"({"client_key":"c1/notes"})"},
        {"pickNoteFiles", "{}"},
        {"stageNoteData", R"({"client_key":"c1","name":"a.pdf","data_base64":""})"},
        {"stageNoteData", R"({"client_key":"c1","name":"a.pdf","data_base64":"QQ"})"},
        {"stageNoteData", R"({"client_key":"c1","name":"a.pdf","data_base64":"QU Jk"})"},
        {"stageNoteData", R"({"client_key":"c1","data_base64":"QUJD"})"},
        {"removeNoteFile", R"({"client_key":"c1"})"},
        {"clearNoteFiles", R"({"client_key":""})"},
        {"downloadNoteAttachment", R"({"client_key":"c1","attachment_id":0,"name":"a.pdf"})"},
        {"downloadNoteAttachment", R"({"client_key":"c1","attachment_id":-4,"name":"a.pdf"})"},
        {"downloadNoteAttachment", R"({"client_key":"c1","attachment_id":2.5,"name":"a.pdf"})"},
        {"downloadNoteAttachment", R"({"client_key":"c1","attachment_id":"12","name":"a.pdf"})"},
        {"downloadNoteAttachment", R"({"client_key":"c1","attachment_id":12})"},
        {"previewNoteAttachment", R"({"client_key":"../c1","attachment_id":12,"name":"a.pdf"})"},
    };
    CrmPage page;
    page.serve();
    for (const Case& c : cases) {
        auto answer = page.ask(c.action, object(c.payload));
        ASSERT_EQ(answer.size(), 3u) << c.action << " " << c.payload;
        EXPECT_EQ(answer.at(1), false) << c.action << " " << c.payload;
        EXPECT_TRUE(json::equal(answer.at(2), errorOf(notAllowed))) << c.action << " " << c.payload;
    }
    // The refusal text alone proves little, because the client answers some refused paths with the
    // same words. The empty request and panel lists show that nothing was started.
    EXPECT_TRUE(page.crm.client->sent().empty());
    EXPECT_TRUE(page.fixture.ui.openPanels.empty());
    EXPECT_TRUE(page.fixture.ui.savePanels.empty());
}

// Uses the echoing server to check the method and path each action leads to, and that the page
// receives the server's object unchanged. The exception is logout, whose answer is always the
// fixed object in its row.
TEST(CrmPageRouter, RoutesEachActionToItsRequest) {
    struct Case {
        const char* action;
        const char* payload;
        const char* request;  // what the CRM server receives
        const char* content;  // the success answer; empty: the server's own object
    };
    // Query keys are sent in sorted order whatever the payload's order: search, page becomes
    // page=2&search=Ana. A query that is not an object is dropped rather than refused. A note with
    // an empty file list takes the plain notes route, and the account inside the import payload is
    // separate from the one that admits the message.
    const Case cases[] = {
        {"me", "{}", "GET auth/me", ""},
        {"get", R"({"path":"crm/clients","query":{"search":"Ana","page":2}})", "GET crm/clients?page=2&search=Ana", ""},
        {"get", R"({"path":"crm/lists","query":["search","x"]})", "GET crm/lists", ""},
        {"task", R"({"path":"crm/clients/c1/tasks","task":{"title":"Sună","assigned_to_id":4,"priority":"low"}})",
         "POST crm/clients/c1/tasks", ""},
        {"status", R"({"path":"crm/clients/c1/status","status":"won"})", "POST crm/clients/c1/status", ""},
        {"followup", R"({"path":"crm/clients/c1/followup","followup":{"action":"no_answer"}})",
         "POST crm/clients/c1/followup", ""},
        {"note", R"({"path":"crm/clients/c1/notes","note":"Ofertă trimisă","files":[]})", "POST crm/clients/c1/notes", ""},
        {"imobiliareImport", R"({"account":"corvela","list_id":3,"ids":[5,6]})", "POST crm/imobiliare/import", ""},
        {"import",
         R"({"file_base64":"QUJD","file_name":"c.csv","default_status":"nou","import_list_name":"Martie"})",
         "POST crm/import", ""},
        {"logout", "{}", "POST auth/logout", R"({"ok":true})"},
    };
    for (const Case& c : cases) {
        // A new page for each case keeps the request list to this case alone, so the comparison
        // below also proves that exactly one request was sent.
        CrmPage page;
        page.serve();
        auto answer = page.ask(c.action, object(c.payload));
        ASSERT_EQ(answer.size(), 3u) << c.action;
        EXPECT_EQ(answer.at(1), true) << c.action << " " << json::serialize(answer).value();
        // An empty content column means the echo is expected, built from the request column. A
        // wrong route then fails twice, in the answer and in the request list.
        const json::value expected = *c.content ? *json::parse(c.content) : json::value(json::object{{"served", c.request}});
        EXPECT_TRUE(json::equal(answer.at(2), expected)) << c.action << " " << json::serialize(answer).value();
        EXPECT_EQ(page.requestLines(), std::vector<std::string>{c.request}) << c.action;
    }
}

// Only the JSON value true makes the session persist. The string "true" and the number 1 sign in
// just as well but leave the vault empty, so no loose conversion may creep in here.
TEST(CrmPageRouter, SignsInRememberingOnlyForTheBooleanTrue) {
    for (const auto& [remember, kept] : {std::pair<json::value, bool>{true, true}, {"true", false}, {1, false}}) {
        CrmPage page;
        // The constructor has already kept a session. Without this reset the vault would hold a
        // value in every case and the last check could not tell whether the new token was stored.
        page.crm.vault->stored.reset();
        page.serve({{"POST auth/login",
                     {200, R"({"token":"zcrm1_new","user":{"id":9,"name":"Ana"},"expires_at":"2030-01-01"})"}}});
        auto answer = page.ask("login", json::object{{"email", " a@zel.ro "}, {"password", "p w"}, {"remember", remember}});
        EXPECT_EQ(answer.at(1), true);
        // The server's token is missing from what the page gets: it stays in native code, and the
        // page sees only the user and the expiry.
        EXPECT_TRUE(json::equal(answer.at(2), *json::parse(R"({"user":{"id":9,"name":"Ana"},"expires_at":"2030-01-01"})")));
        // Neither the e-mail nor the password is trimmed.
        const json::object sent = test::bodyOf(page.crm.client->sent().at(0));
        EXPECT_EQ(sent.at("email").as_string(), " a@zel.ro ");
        EXPECT_EQ(sent.at("password").as_string(), "p w");
        EXPECT_EQ(page.crm.vault->stored.has_value(), kept) << json::serialize(remember).value();
    }
}

// Covers the sources of a failure text: the message in the server's body when it gives one, a
// fixed sentence with the status code when the body says nothing, and the client's own refusals.
TEST(CrmPageRouter, AnswersAFailureWithItsOwnDescription) {
    CrmPage page;
    page.serve({{"GET crm/clients/c9", {422, R"({"message":"Clientul nu există."})"}},
                {"GET crm/lists", {500, "{}"}}});
    auto rejected = page.ask("get", object(R"({"path":"crm/clients/c9"})"));
    EXPECT_EQ(rejected.at(1), false);
    EXPECT_TRUE(json::equal(rejected.at(2), errorOf("Clientul nu există.")));
    auto unexpected = page.ask("get", object(R"({"path":"crm/lists"})"));
    EXPECT_TRUE(json::equal(unexpected.at(2), errorOf("CRM-ul a răspuns neașteptat (cod 500). Încearcă din nou.")));
    // A path the client does not send: refused by the client itself.
    auto refused = page.ask("get", object(R"({"path":"crm/../admin"})"));
    EXPECT_TRUE(json::equal(refused.at(2), errorOf(notAllowed)));
    // Without a session the client's own text.
    page.crm.vault->stored.reset();
    auto signedOut = page.ask("me");
    EXPECT_TRUE(json::equal(signedOut.at(2), errorOf("Sesiunea CRM a expirat. Autentifică-te din nou.")));
}

// hold() leaves requests waiting until the test answers them by index, which makes it possible to
// finish the second one first. Replies must follow the order of completion, so the page has to
// match them by id and not by position.
TEST(CrmPageRouter, RequestsInFlightAnswerInTheOrderTheyFinish) {
    CrmPage page;
    page.crm.hold();
    const std::string first = page.post("get", object(R"({"path":"crm/clients"})"));
    const std::string second = page.post("get", object(R"({"path":"crm/lists"})"));
    test::runMainLoopUntil([&] { return page.crm.client->waiting() == 2; });
    // The wait above may end without its condition being met. The assertion stops the test before
    // answer() is called with an index that does not exist.
    ASSERT_EQ(page.crm.client->waiting(), 2u);
    EXPECT_TRUE(page.fixture.ui.webView.scripts.empty());  // the dispatcher's call returned without answering

    // Index 1 is the second request, sent for crm/lists. Waiting for one reply before releasing
    // index 0 makes the order certain instead of leaving it to the main loop.
    page.crm.client->answer(1, test::answer(200, R"({"lists":[]})"));
    test::runMainLoopUntil([&] { return page.answers().size() == 1; });
    page.crm.client->answer(0, test::answer(200, R"({"clients":[]})"));
    test::runMainLoopUntil([&] { return page.answers().size() == 2; });
    const auto answers = page.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].at(0).as_string(), second);
    EXPECT_TRUE(json::equal(answers[0].at(2), json::object{{"lists", json::array{}}}));
    EXPECT_EQ(answers[1].at(0).as_string(), first);

    // A request still in flight when the delegate goes answers nobody.
    page.post("me");
    // The two answered requests no longer count as waiting, so the new one is alone and has index
    // 0.
    test::runMainLoopUntil([&] { return page.crm.client->waiting() == 1; });
    // The reply arrives after the delegate is destroyed. Its completion must notice this and
    // neither touch the delegate nor run a script, so the number of answers stays at two.
    page.app.reset();
    page.crm.client->answer(0, test::answer(200, "{}"));
    test::runMainLoopFor(std::chrono::milliseconds(10));
    EXPECT_EQ(page.answers().size(), 2u);
}

// Follows one client's staged files through adding, removing and clearing. All of this is local:
// the last check shows that no request was sent, since files travel only with a note.
TEST(CrmPageRouter, StagesRemovesAndClearsNoteFiles) {
    CrmPage page;
    auto staged = page.ask("stageNoteData", object(R"({"client_key":"c1","name":"C:\\Oferte\\oferta.pdf","data_base64":"JVBERi0="})"));
    ASSERT_EQ(staged.at(1), true) << json::serialize(staged).value();
    const json::array& files = staged.at(2).at("files").as_array();
    ASSERT_EQ(files.size(), 1u);
    // Eight base64 characters make two groups of three bytes, less one for the single "=": 6 - 1 =
    // 5. The size is that of the decoded bytes, not of the text the page sent.
    EXPECT_EQ(files[0].at("size"), 5);  // "%PDF-", decoded
    const std::string fileId(files[0].at("id").as_string());

    // The client's own refusal comes back as its text.
    auto wrongType = page.ask("stageNoteData", object(R"({"client_key":"c1","name":"run.exe","data_base64":"TVo="})"));
    EXPECT_TRUE(json::equal(wrongType.at(2), errorOf("Tip de fișier neacceptat. Alege PDF, Office, imagini, TXT, CSV sau ZIP.")));

    auto removed = page.ask("removeNoteFile", json::object{{"client_key", "c1"}, {"file_id", fileId}});
    EXPECT_EQ(removed.at(1), true);
    EXPECT_TRUE(json::equal(removed.at(2), json::object{{"files", json::array{}}}));
    // The id is spent after the first removal. A repeat is an error, not a silent success with an
    // empty list.
    auto removedAgain = page.ask("removeNoteFile", json::object{{"client_key", "c1"}, {"file_id", fileId}});
    EXPECT_TRUE(json::equal(removedAgain.at(2), errorOf(notAllowed)));

    page.ask("stageNoteData", object(R"({"client_key":"c1","name":"a.txt","data_base64":"YQ=="})"));
    auto cleared = page.ask("clearNoteFiles", object(R"({"client_key":"c1"})"));
    EXPECT_EQ(cleared.at(1), true);
    EXPECT_TRUE(json::equal(cleared.at(2), json::object{{"ok", true}}));
    // Staging another file is how the test sees the list after clearing, whose own answer has only
    // ok. Two entries here would mean that a.txt survived.
    auto list = page.ask("stageNoteData", object(R"({"client_key":"c1","name":"b.txt","data_base64":"Yg=="})"));
    EXPECT_EQ(list.at(2).at("files").as_array().size(), 1u);  // the cleared file is gone
    EXPECT_TRUE(page.crm.client->sent().empty());
}

TEST(CrmPageRouter, PicksNoteFilesThroughAnOpenPanel) {
    CrmPage page;
    auto& ui = page.fixture.ui;
    // No panel answer has been queued yet, and the fake UI treats that as the user cancelling.
    // Cancelling counts as success with a cancelled flag, not as an error.
    auto cancelled = page.ask("pickNoteFiles", object(R"({"client_key":"c1"})"));
    EXPECT_EQ(cancelled.at(1), true);
    EXPECT_TRUE(json::equal(cancelled.at(2), json::object{{"cancelled", true}}));
    ASSERT_EQ(ui.openPanels.size(), 1u);
    EXPECT_TRUE(ui.openPanels[0].allowMultiple);
    ASSERT_EQ(ui.openPanels[0].filters.size(), 1u);
    const auto& patterns = ui.openPanels[0].filters[0].patterns;
    // Each extension appears twice, lower case then upper case, because the panel's patterns are
    // case-sensitive. The sorted list starts with *.csv, *.CSV and ends with *.ZIP.
    ASSERT_EQ(patterns.size(), 2 * CrmBridge::noteExtensions.size());
    EXPECT_EQ(patterns.front(), "*.csv");  // the extensions in ascending order
    EXPECT_EQ(patterns[1], "*.CSV");
    EXPECT_EQ(patterns.back(), "*.ZIP");

    ui.openAnswers.push_back({page.file("oferta.pdf", "%PDF-1.7").string(), page.file("poza.JPG", "jpeg").string()});
    auto picked = page.ask("pickNoteFiles", object(R"({"client_key":"c1"})"));
    ASSERT_EQ(picked.at(1), true) << json::serialize(picked).value();
    // A set compares the names without regard to order, so the test does not depend on how the
    // staged list is arranged. "poza.JPG" shows that an upper-case extension is accepted and the
    // name keeps its spelling.
    std::set<std::string> names;
    for (const auto& file : picked.at(2).at("files").as_array()) names.emplace(file.at("name").as_string());
    EXPECT_EQ(names, (std::set<std::string>{"oferta.pdf", "poza.JPG"}));

    // An empty file can be chosen in the panel, so its size is checked only after the pick, and
    // the whole pick then fails with the client's text.
    ui.openAnswers.push_back({page.file("empty.pdf", "").string()});
    auto refused = page.ask("pickNoteFiles", object(R"({"client_key":"c1"})"));
    EXPECT_EQ(refused.at(1), false);
    EXPECT_TRUE(json::equal(refused.at(2), errorOf("Fiecare fișier trebuie să fie nevid și să aibă maximum 20 MB.")));
}

// A picked file whose name is not UTF-8 (written by an older system) is staged under its name as the desktop shows
// it, and the pick is answered; later staging answers are not held up by it.
TEST(CrmPageRouter, PickedNamesThatAreNotUtf8AreAnswered) {
    CrmPage page;
    auto& ui = page.fixture.ui;
    // The byte 0xE3 opens a three-byte UTF-8 sequence, but a space and a dot follow it, so the
    // name is invalid. Neither character is a hex digit, which also ends the escape sequences
    // where intended.
    ui.openAnswers.push_back({page.file("ofert\xe3 final\xe3.pdf", "%PDF-1.7").string()});
    auto picked = page.ask("pickNoteFiles", object(R"({"client_key":"c1"})"));
    ASSERT_EQ(picked.size(), 3u);
    ASSERT_EQ(picked.at(1), true) << json::serialize(picked).value_or("unwritable");
    const auto& files = picked.at(2).at("files").as_array();
    ASSERT_EQ(files.size(), 1u);
    const std::string name(files[0].at("name").as_string());
    // A reply is JSON text inside a script and must be valid UTF-8. Only the ends of the name are
    // compared below, because how the bad bytes are shown is left open.
    EXPECT_TRUE(g_utf8_validate(name.data(), gssize(name.size()), nullptr));
    EXPECT_EQ(name.substr(0, 5), "ofert");
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");

    auto staged = page.ask("stageNoteData", object(R"({"client_key":"c1","name":"nota.txt","data_base64":"QUJD"})"));
    ASSERT_EQ(staged.at(1), true);
    // The answer lists both files, so the picked name is written out again in this later reply. A
    // raw invalid name kept in the list would spoil every answer that includes it.
    EXPECT_EQ(staged.at(2).at("files").as_array().size(), 2u);
}

// Both kinds of slash separate folders, whatever the platform, and only the last part remains. A
// trailing slash is ignored, so "acte/" gives "acte". Names that are empty, "..", or contain a
// control character give an empty string, which callers must replace with a fallback such as
// "document".
TEST(CrmPageRouter, SafeFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Oferte\\2024\\oferta finala.pdf", "oferta finala.pdf"},
        {"../../x.pdf", "x.pdf"},
        {"../x/offer.pdf", "offer.pdf"},
        {"offer.pdf", "offer.pdf"},
        {"acte/", "acte"},
        {"", ""},
        {"..", ""},
        {"a\\..", ""},
        {"/", ""},
        {"bad\nname.pdf", ""},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(crm::safeFileName(name), safe) << name;
}

TEST(CrmPageRouter, SavesADownloadedAttachmentWhereTheUserChooses) {
    CrmPage page;
    page.crm.respond([](const std::string& path, const http::Request&) {
        // Only attachment 42 exists; any other path gets a 404 with the same body, so a test can
        // ask for a missing file by changing the id.
        return test::answer(path == "crm/clients/c1/note-attachments/42" ? 200 : 404, "%PDF attachment");
    });
    auto& ui = page.fixture.ui;
    const json::object payload = object(R"({"client_key":"c1","attachment_id":42,"name":"C:\\Oferte\\2024\\oferta finala.pdf"})");

    auto cancelled = page.ask("downloadNoteAttachment", payload);
    EXPECT_TRUE(json::equal(cancelled.at(2), json::object{{"cancelled", true}}));
    EXPECT_EQ(ui.savePanels, std::vector<std::string>{"oferta finala.pdf"});
    // The request was sent although the user cancelled: the download finishes first and the panel
    // opens afterwards. This is also why a refused download opens no panel.
    EXPECT_EQ(page.requestLines(), std::vector<std::string>{"GET crm/clients/c1/note-attachments/42"});

    const fs::path target = page.fixture.folder / "saved" / "oferta.pdf";
    files::writeAtomically(target, "older content");
    ui.saveAnswers.push_back(target.string());
    auto saved = page.ask("downloadNoteAttachment", payload);
    EXPECT_EQ(saved.at(1), true);
    EXPECT_TRUE(json::equal(saved.at(2), json::object{{"saved", true}}));
    EXPECT_EQ(readFile(target), "%PDF attachment");  // replaced

    // A destination that cannot be written: the fixed text. A name that reduces to nothing: "document".
    ui.saveAnswers.push_back((target / "inside-a-file.pdf").string());
    json::object unnamed = payload;
    unnamed["name"] = "..";
    auto failed = page.ask("downloadNoteAttachment", unnamed);
    EXPECT_EQ(failed.at(1), false);
    EXPECT_TRUE(json::equal(failed.at(2), errorOf("Fișierul nu a putut fi salvat.")));
    EXPECT_EQ(ui.savePanels.back(), "document");

    // A download the server refuses opens no panel.
    json::object missing = payload;
    missing["attachment_id"] = 43;
    auto refused = page.ask("downloadNoteAttachment", missing);
    EXPECT_TRUE(json::equal(refused.at(2), errorOf("Fișierul nu este disponibil sau nu ai acces la el.")));
    // The three panels are those of the cancelled, the saved and the failed download. The refused
    // one added none.
    EXPECT_EQ(ui.savePanels.size(), 3u);
}

TEST(CrmPageRouter, PreviewsAnAttachmentFromAPrivateCopy) {
    CrmPage page;
    page.crm.respond([](const std::string&, const http::Request&) { return test::answer(200, "%PDF preview"); });
    auto& ui = page.fixture.ui;
    const fs::path temporary = page.fixture.folder / "tmp";

    auto shown = page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":7,"name":"../Oferta.pdf"})"));
    EXPECT_EQ(shown.at(1), true);
    EXPECT_TRUE(json::equal(shown.at(2), json::object{{"preview", true}}));
    ASSERT_EQ(ui.previews.size(), 1u);
    const auto preview = ui.previews[0];
    EXPECT_EQ(preview.name, "Oferta.pdf");
    EXPECT_EQ(preview.folder.parent_path(), temporary);
    EXPECT_TRUE(preview.folder.filename().string().starts_with("ZEL-CRM-"));
    // The folder name is the 8 characters of "ZEL-CRM-" and a generated part of 36, which keeps
    // previews of files with the same name apart.
    EXPECT_EQ(preview.folder.filename().string().size(), 8u + 36u);
    EXPECT_EQ(preview.file, preview.folder / "Oferta.pdf");
    EXPECT_EQ(readFile(preview.file), "%PDF preview");
    // The attachment may hold client data and lies in a temporary folder, so the folder and the
    // file are open to their owner only.
    EXPECT_EQ(fs::status(preview.folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(preview.file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The preview's own save step writes the downloaded bytes, not the preview's file, and never answers.
    files::writeAtomically(preview.file, "changed meanwhile");
    const fs::path copy = page.fixture.folder / "saved" / "copie.pdf";
    ui.saveAnswers.push_back(copy.string());
    // This path lies under the first copy, so it can fail only once that copy exists as a file.
    // The two queued answers must therefore be used in this order.
    ui.saveAnswers.push_back((copy / "in-a-file.pdf").string());
    const auto answersBefore = page.answers().size();
    preview.save(WindowRef{});
    preview.save(WindowRef{});  // a failed copy: told on the preview window, never to the page
    EXPECT_EQ(readFile(copy), "%PDF preview");
    EXPECT_EQ(ui.savePanels, (std::vector<std::string>{"Oferta.pdf", "Oferta.pdf"}));
    EXPECT_EQ(page.answers().size(), answersBefore);
    ASSERT_EQ(ui.alerts.size(), 1u);
    // The fake UI records an alert as title, bar, text. Only the title is fixed here, since the
    // text is the system's reason for the failed write; finding it at position 0 is a test for the
    // prefix.
    EXPECT_EQ(ui.alerts[0].rfind("Copia nu a putut fi salvată|", 0), 0u);

    // A name that reduces to nothing: "oferta.pdf" on disk, an empty title, "document" in the save panel; a
    // second preview gets a folder of its own.
    page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":7,"name":"dir/"})"));
    page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":7,"name":""})"));
    ASSERT_EQ(ui.previews.size(), 3u);
    EXPECT_EQ(ui.previews[1].name, "dir");
    EXPECT_EQ(ui.previews[2].name, "");
    EXPECT_EQ(ui.previews[2].file.filename(), "oferta.pdf");
    EXPECT_NE(ui.previews[2].folder, preview.folder);
    ui.previews[2].save(WindowRef{});
    EXPECT_EQ(ui.savePanels.back(), "document");
}

// Without a built-in preview the file goes to another program through a file URI. That makes its
// content matter, so anything executable is refused first and its temporary copy removed.
TEST(CrmPageRouter, WithoutAPreviewTheAttachmentOpensElsewhereUnlessItRunsCode) {
    CrmPage page;
    page.crm.respond([](const std::string& path, const http::Request&) {
        // Attachment 1 is a PDF and any other id yields a shell script. The script is requested as
        // "notes.txt", so the refusal has to come from the content and not from the extension.
        return test::answer(200, path.ends_with("/1") ? "%PDF-1.7" : "#!/bin/sh\nrm -rf ~\n");
    });
    auto& ui = page.fixture.ui;
    ui.previewsAvailable = false;

    auto opened = page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":1,"name":"a.pdf"})"));
    EXPECT_TRUE(json::equal(opened.at(2), json::object{{"preview", true}}));
    ASSERT_EQ(ui.opened.size(), 1u);
    EXPECT_TRUE(ui.opened[0].starts_with("file://" + (page.fixture.folder / "tmp" / "ZEL-CRM-").string()));
    EXPECT_TRUE(ui.opened[0].ends_with("/a.pdf"));

    auto script = page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":2,"name":"notes.txt"})"));
    EXPECT_EQ(script.at(1), false);
    EXPECT_TRUE(json::equal(script.at(2), errorOf("Fișierele executabile nu sunt deschise din spațiul de lucru.")));
    EXPECT_EQ(ui.opened.size(), 1u);
    // The one remaining folder belongs to the PDF, which the other program may still be reading.
    // The script's folder is deleted with the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(page.fixture.folder / "tmp"), {}), 1);  // its folder is gone
}

TEST(CrmPageRouter, APreviewThatCannotBeWrittenAnswersTheSystemsReason) {
    CrmPage page;
    page.crm.respond([](const std::string&, const http::Request&) { return test::answer(200, "%PDF"); });
    const fs::path temporary = page.fixture.folder / "tmp";
    // The folder has to go before a regular file can take its name. Creating a preview folder
    // beneath that file then fails with the system's "Not a directory" error.
    fs::remove_all(temporary);
    files::writeAtomically(temporary, "a file where the folder must be");
    auto failed = page.ask("previewNoteAttachment", object(R"({"client_key":"c1","attachment_id":7,"name":"a.pdf"})"));
    EXPECT_EQ(failed.at(1), false);
    // Looks for the system's message inside the answer rather than comparing the whole text, which
    // may have more around it. The test expects system messages in English.
    EXPECT_NE(std::string(failed.at(2).at("error").as_string()).find("Not a directory"), std::string::npos)
        << json::serialize(failed).value();
    EXPECT_TRUE(page.fixture.ui.previews.empty());
}

TEST(CrmPageRouter, SavesAnExportsCsvWhereTheUserChooses) {
    CrmPage page;
    auto& ui = page.fixture.ui;
    const fs::path target = page.fixture.folder / "saved" / "clienti.csv";
    // Serves the given body for an export without a query, and a fixed {"total":1} for status=nou,
    // then asks for the export. The fixed object in an answer thus proves that the query reached
    // the server.
    auto exportWith = [&](std::string body, json::object payload = {}) {
        page.serve({{"GET crm/export", {200, std::move(body)}}, {"GET crm/export?status=nou", {200, R"({"total":1})"}}});
        return page.ask("export", std::move(payload));
    };

    // Without a CSV text and a file name the server's object goes back unchanged, with no panel.
    for (const char* body : {R"({"total":3,"filename":"c.csv"})", R"({"csv":"a,b","total":3})", R"({"csv":1,"filename":"c.csv"})"}) {
        auto answer = exportWith(body);
        EXPECT_EQ(answer.at(1), true);
        EXPECT_TRUE(json::equal(answer.at(2), *json::parse(body))) << body;
    }
    EXPECT_TRUE(json::equal(exportWith("{}", object(R"({"query":{"status":"nou"}})")).at(2), json::object{{"total", 1}}));
    EXPECT_TRUE(ui.savePanels.empty());

    auto cancelled = exportWith(R"({"csv":"a,b\n","filename":"clienți 2024.csv","total":3})", object(R"({"query":[1]})"));
    // The cancelled export has ok as well as cancelled, unlike the cancelled attachment download,
    // which has cancelled alone.
    EXPECT_TRUE(json::equal(cancelled.at(2), json::object{{"ok", true}, {"cancelled", true}}));
    EXPECT_EQ(ui.savePanels, std::vector<std::string>{"clienți 2024.csv"});
    EXPECT_EQ(page.requestLines().back(), "GET crm/export");  // a list is no query

    // The server's name is proposed without its folders: the panel would follow them out of the folder shown.
    exportWith(R"({"csv":"x","filename":"../../.config/autostart/zel.desktop"})");
    exportWith(R"({"csv":"x","filename":".."})");
    EXPECT_EQ(ui.savePanels, (std::vector<std::string>{"clienți 2024.csv", "zel.desktop", "document"}));

    files::writeAtomically(target, "older export");
    ui.saveAnswers.push_back(target.string());
    auto saved = exportWith(R"({"csv":"nume,oraș\nAna,Brașov\n","filename":"clienti.csv","total":"2"})");
    EXPECT_EQ(saved.at(1), true);
    // total is handed on exactly as the server sent it, here the string "2" and not a number. The
    // filename is the server's too, not the name the user chose.
    EXPECT_TRUE(json::equal(saved.at(2), *json::parse(R"({"ok":true,"saved":true,"total":"2","filename":"clienti.csv"})")));
    // The file holds the CSV text byte for byte, with its UTF-8 letters and line ends unchanged
    // and nothing put in front.
    EXPECT_EQ(readFile(target), "nume,oraș\nAna,Brașov\n");

    ui.saveAnswers.push_back(target.string());
    auto noTotal = exportWith(R"({"csv":"x","filename":"clienti.csv"})");
    // Without a total from the server the answer reports 0, so the page always finds the field
    // after a save.
    EXPECT_TRUE(json::equal(noTotal.at(2), *json::parse(R"({"ok":true,"saved":true,"total":0,"filename":"clienti.csv"})")));

    ui.saveAnswers.push_back((target / "in-a-file.csv").string());
    auto failed = exportWith(R"({"csv":"x","filename":"clienti.csv"})");
    EXPECT_EQ(failed.at(1), false);
    const std::string error(failed.at(2).at("error").as_string());
    // The export's failure text ends with the cause, while the attachment's is a fixed sentence.
    // The next check requires something after the prefix without tying the test to its wording.
    EXPECT_TRUE(error.starts_with("Fișierul nu a putut fi salvat: ")) << error;
    EXPECT_GT(error.size(), std::string_view("Fișierul nu a putut fi salvat: ").size());
    // "x" is what the previous export wrote. The failed attempt beneath this path left that file
    // untouched.
    EXPECT_EQ(readFile(target), "x");
}


// A CRM request begun for one account and answered after another account signed in (or after a sign-out)
// hands the page none of the first account's data: every kind of answer becomes the session-changed failure,
// and nothing is shown or offered to save.
TEST(CrmPageRouter, AnswersThatArriveForAnAccountNoLongerSignedInCarryNothing) {
    const json::value changed = errorOf("Sesiunea CRM s-a schimbat. Reîncarcă datele.");
    struct Case {
        const char* action;
        const char* payload;
        int status;
        const char* body;
        bool anotherAccount;
    };
    const char* attachment = R"({"client_key":"c1","attachment_id":42,"name":"oferta.pdf"})";
    // The marker text appears in every body, in lists, user data, a server error, file bytes and
    // CSV, so each way content could reach the page is tried. The first two rows differ only in
    // whether somebody else signs in afterwards.
    const Case cases[] = {
        {"get", R"({"path":"crm/clients"})", 200, R"({"clients":["CEO-ONLY-CRM-DATA"]})", true},
        {"get", R"({"path":"crm/clients"})", 200, R"({"clients":["CEO-ONLY-CRM-DATA"]})", false},
        {"me", "{}", 200, R"({"user":{"email":"CEO-ONLY-CRM-DATA"}})", true},
        {"get", R"({"path":"crm/clients"})", 422, R"({"error":"CEO-ONLY-CRM-DATA"})", true},  // a failure's own text
        {"previewNoteAttachment", attachment, 200, "CEO-ONLY-CRM-DATA", true},
        {"downloadNoteAttachment", attachment, 200, "CEO-ONLY-CRM-DATA", true},
        {"export", "{}", 200, R"({"csv":"CEO-ONLY-CRM-DATA","filename":"c.csv"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.status) + (c.anotherAccount ? " / another account" : " / signed out"));
        CrmPage page;
        page.crm.hold();
        const std::string id = page.post(c.action, object(c.payload));
        // The request must have left under the first account before the switch. Signing out
        // earlier would test admission instead of the late answer.
        test::runMainLoopUntil([&] { return page.crm.client->waiting() == 1; });
        ASSERT_EQ(page.crm.client->waiting(), 1u);

        page.app->signOut();
        if (c.anotherAccount) page.app->signIn("ceo", "Director");
        page.crm.client->answer(0, test::answer(c.status, c.body));
        test::runMainLoopUntil([&] { return page.answerTo(id).has_value(); });

        const auto answer = page.answerTo(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at(1), false);
        // Comparing the whole content with the session-changed error also shows that no part of
        // the first account's data is attached to it.
        EXPECT_TRUE(json::equal(answer->at(2), changed)) << json::serialize(*answer).value();
        EXPECT_TRUE(page.fixture.ui.previews.empty());
        EXPECT_TRUE(page.fixture.ui.savePanels.empty());
    }
}

// A panel can stay open for minutes: when it closes after a sign-out or another account's sign-in, nothing is
// staged or written and the page hears that the session changed; the preview's own button copies nothing either.
TEST(CrmPageRouter, PanelsThatCloseForAnotherAccountWriteNothing) {
    const json::value changed = errorOf("Sesiunea CRM s-a schimbat. Reîncarcă datele.");
    struct Case {
        std::string action;
        const char* payload;
        bool anotherAccount;
    };
    const char* attachment = R"({"client_key":"c1","attachment_id":42,"name":"oferta.pdf"})";
    for (const Case& c : {Case{"downloadNoteAttachment", attachment, false}, Case{"downloadNoteAttachment", attachment, true},
                          Case{"export", "{}", false}, Case{"export", "{}", true},
                          Case{"pickNoteFiles", R"({"client_key":"c1"})", false},
                          Case{"pickNoteFiles", R"({"client_key":"c1"})", true}}) {
        SCOPED_TRACE(c.action + (c.anotherAccount ? " / another account" : " / signed out"));
        CrmPage page;
        page.serve({{"GET crm/export", {200, R"({"csv":"a,b","filename":"c.csv"})"}}});
        auto& ui = page.fixture.ui;
        // Panels now stay open until the test calls their stored callback, which opens a gap
        // between the panel appearing and the user's choice.
        ui.holdPanels = true;
        const std::string id = page.post(c.action, object(c.payload));
        // Download and export wait for the server before their save panel, while the pick goes
        // straight to an open panel. Adding the two counts gives one condition that suits all the
        // cases.
        test::runMainLoopUntil([&] { return ui.heldSavePanels.size() + ui.heldOpenPanels.size() == 1; },
                               std::chrono::seconds(2));
        EXPECT_FALSE(page.answerTo(id));  // answered only when the panel closes

        page.app->signOut();
        if (c.anotherAccount) page.app->signIn("ceo", "Director");
        const fs::path target = page.fixture.folder / "saved" / "copie";
        if (c.action == "pickNoteFiles") {
            ASSERT_EQ(ui.heldOpenPanels.size(), 1u);
            // Calling the stored callback is the user confirming the panel. The file is real and
            // acceptable, so only the changed session can be the reason for the refusal.
            ui.heldOpenPanels[0]({page.file("oferta.pdf", "%PDF-1.7").string()});
        } else {
            ASSERT_EQ(ui.heldSavePanels.size(), 1u);
            ui.heldSavePanels[0](target.string());
        }
        // The answer is there without running the main loop: the session is checked in the panel's
        // callback itself, before any staging or writing begins.
        const auto answer = page.answerTo(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at(1), false);
        EXPECT_TRUE(json::equal(answer->at(2), changed));
        EXPECT_FALSE(fs::exists(target));
    }

    // The preview's save button works outside the request that opened it, which has already been
    // answered. It must therefore check the session itself, both when pressed and when its panel
    // closes.
    CrmPage page;
    page.crm.respond([](const std::string&, const http::Request&) { return test::answer(200, "%PDF preview"); });
    auto& ui = page.fixture.ui;
    page.ask("previewNoteAttachment", object(attachment));
    ASSERT_EQ(ui.previews.size(), 1u);
    ui.holdPanels = true;
    ui.previews[0].save(WindowRef{});
    ASSERT_EQ(ui.heldSavePanels.size(), 1u);
    page.app->signOut();
    const fs::path target = page.fixture.folder / "saved" / "copie.pdf";
    ui.heldSavePanels[0](target.string());
    ui.previews[0].save(WindowRef{});  // pressed while signed out: no panel at all
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ui.heldSavePanels.size(), 1u);
    // One alert comes from the panel that closed after the sign-out, the other from the press
    // while signed out. Both tell the user on the preview window, since there is no request left
    // to answer.
    ASSERT_EQ(ui.alerts.size(), 2u);
    for (const auto& alert : ui.alerts) EXPECT_EQ(alert, "Copia nu a putut fi salvată|Sesiunea CRM s-a schimbat. Reîncarcă datele.");
}

}  // namespace
}  // namespace zel
