// What the bridge sends for the page's paths, queries and payloads, and what it refuses before sending.

#include "tests/crm/support/crm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zel {
namespace {

using test::failureOf;
using test::parsed;
using test::runSync;

// Checks the CRM bridge's gatekeeping from the page's side: a test hands it a path, query or
// payload and then looks either at the request recorded by a scripted HTTP client or at the
// failure given back. The path rules are tried directly on static predicates, without a bridge.
// The remaining tests share a fixture that starts with a kept session and a server answering 200,
// so a refusal comes from the input and not from a missing token. Recorded requests add up within
// one test, so checks that nothing was sent have to come before the first accepted call, or
// compare a count instead.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A truth table of paths against the six path predicates. No row is true in more than one column:
// a path taken by one family is refused by the other five, so a note path can't be used for a
// plain read.
TEST(CrmPaths, EachFamilyAcceptsOnlyItsOwnPaths) {
    // One letter plus 199 more makes 200 characters, the longest segment accepted here; the row
    // that appends "x" makes 201 and is refused by all six.
    const std::string segment200 = "a" + std::string(199, 'b');
    struct Row {
        std::string path;
        bool plain, note, task, status, followup, attachment;
    };
    // The refused rows vary an accepted shape by one detail: an empty segment, a leading dash,
    // "..", a trailing line break, a slash too many. Attachment ids are positive decimal numbers
    // without leading zeros. 9223372036854775807, the largest signed 64-bit value, passes, while
    // the 20-digit id lies above it and is refused, as are 0 and 01.
    const Row rows[] = {
        {"crm/clients", true, false, false, false, false, false},
        {"crm/clients/c1:a_b.c-d", true, false, false, false, false, false},
        {"crm/lists/" + segment200, true, false, false, false, false, false},
        {"crm/lists/" + segment200 + "x", false, false, false, false, false, false},
        {"crm/imobiliare", true, false, false, false, false, false},
        {"crm/activity", true, false, false, false, false, false},
        {"crm/export", true, false, false, false, false, false},
        {"crm/followups/Z9", true, false, false, false, false, false},
        {"crm/activity/x", false, false, false, false, false, false},
        {"crm/lists/", false, false, false, false, false, false},
        {"crm/lists/-x", false, false, false, false, false, false},
        {"crm/lists/..", false, false, false, false, false, false},
        {"crm/lists\n", false, false, false, false, false, false},
        {"crm/lists/a/b", false, false, false, false, false, false},
        {"crm/tasks", false, false, false, false, false, false},
        {"crm/clients/c1/notes", false, true, false, false, false, false},
        {"crm/clients/c1/tasks", false, false, true, false, false, false},
        {"crm/clients/c1/status", false, false, false, true, false, false},
        {"crm/clients/c1/followup", false, false, false, false, true, false},
        {"crm/clients/c1/notes/", false, false, false, false, false, false},
        {"crm/clients//notes", false, false, false, false, false, false},
        {"crm/clients/a/b/notes", false, false, false, false, false, false},
        {"crm/clients/c1/note-attachments/1", false, false, false, false, false, true},
        {"crm/clients/c1/note-attachments/9223372036854775807", false, false, false, false, false, true},
        {"crm/clients/c1/note-attachments/12345678901234567890", false, false, false, false, false, false},
        {"crm/clients/c1/note-attachments/0", false, false, false, false, false, false},
        {"crm/clients/c1/note-attachments/01", false, false, false, false, false, false},
        {"crm/clients/c1/note-attachments/", false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the six expectations below are the same source
        // lines for the whole table.
        SCOPED_TRACE(row.path);
        EXPECT_EQ(CrmBridge::allowedPath(row.path), row.plain);
        EXPECT_EQ(CrmBridge::allowedNotePath(row.path), row.note);
        EXPECT_EQ(CrmBridge::allowedTaskPath(row.path), row.task);
        EXPECT_EQ(CrmBridge::allowedStatusPath(row.path), row.status);
        EXPECT_EQ(CrmBridge::allowedFollowupPath(row.path), row.followup);
        EXPECT_EQ(CrmBridge::allowedNoteAttachmentPath(row.path), row.attachment);
    }
    // A client key may mix upper and lower case, digits, colon, dot, underscore and dash. A slash
    // is refused because it would add segments once the key is put in a path: "a/notes/b" would no
    // longer be one client.
    EXPECT_TRUE(CrmBridge::validClientKey("A:1.b_c-d"));
    EXPECT_FALSE(CrmBridge::validClientKey("a/notes/b"));
    EXPECT_FALSE(CrmBridge::validClientKey(""));
}

class CrmRequests : public ::testing::Test {
protected:
    // The session has to be kept first: without one a request ends as unauthorized before it is
    // sent, and the recorded requests these tests read would not exist. Tests that need another
    // answer replace this responder later.
    void SetUp() override {
        crm.keepSession();
        crm.respond([](const std::string&, const http::Request&) { return test::answer(200, R"({"ok":true})"); });
    }

    // The request refused before anything went out.
    template <class T>
    void expectRefused(Task<T> task, const CrmFailure& expected = CrmFailure::invalidRequest()) {
        // The task is moved in because failureOf runs it to its end and gives back the failure it
        // ended with.
        EXPECT_EQ(failureOf(std::move(task)), expected);
        // Looks at the whole list of the test, so this helper fits only tests that have sent
        // nothing yet. Those that begin with an accepted request compare the count with 1 instead.
        EXPECT_TRUE(crm.client->sent().empty());
    }

    // The one request sent.
    const http::Request& sent() {
        // Guards against an unnoticed extra request, such as a replay. A test that goes on to a
        // second request reads crm.client->sent().back() itself, because this count would then
        // fail.
        EXPECT_EQ(crm.client->sent().size(), 1u);
        return crm.client->sent().back();
    }

    test::CrmFixture crm;
};

// The query is given out of order and with mixed types. It goes out as from, page, refresh,
// search, user; the boolean true becomes 1; and in the search text the space, "&" and "+" become
// %20, %26 and %2B, so they can't be read as separators or as an encoded space.
TEST_F(CrmRequests, GetSendsTheCleanedQuerySortedAndEncoded) {
    const json::object answer = runSync(crm.bridge->get(
        "crm/clients", parsed(R"({"search":"Ana & Co+1","page":3,"refresh":true,"from":"2024-01-31","user":"123456789"})")
                           .get_object()));
    EXPECT_TRUE(json::equal(answer, parsed(R"({"ok":true})")));
    const http::Request& request = sent();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, std::string(test::crmApi) +
                               "crm/clients?from=2024-01-31&page=3&refresh=1&search=Ana%20%26%20Co%2B1&user=123456789");
    // The token is the one SetUp kept. The page passes none, so the header comes from the bridge's
    // own session.
    EXPECT_EQ(test::headerOf(request, "Authorization"), "Bearer zcrm1_kept");
    EXPECT_EQ(test::headerOf(request, "Accept"), "application/json");
    EXPECT_FALSE(request.body);
    EXPECT_EQ(request.totalTimeout, CrmBridge::totalTimeout);
    EXPECT_EQ(request.maxBodyBytes, CrmBridge::maxResponseBytes);
}

TEST_F(CrmRequests, GetRefusesPathsAndQueriesOutsideTheRules) {
    // The first two rows fail on the path, with an empty query that is no reason by itself. The
    // others use an accepted path and break one query rule: an unknown key, a month without its
    // zero, a time after the date, a user of ten digits where nine pass above, a capital or a
    // single letter as category, an account starting with a dash, and values that are null or an
    // array.
    const std::pair<const char*, const char*> cases[] = {
        {"crm/clients/c1/notes", "{}"},
        {"crm/activity/x", "{}"},
        {"crm/clients", R"({"sort":"name"})"},
        {"crm/clients", R"({"from":"2024-1-31"})"},
        {"crm/clients", R"({"to":"2024-01-31T10:00"})"},
        {"crm/clients", R"({"user":"1234567890"})"},
        {"crm/clients", R"({"category":"Vip"})"},
        {"crm/clients", R"({"category":"v"})"},
        {"crm/clients", R"({"account":"-ceo"})"},
        {"crm/clients", R"({"search":null})"},
        {"crm/clients", R"({"search":["a"]})"},
    };
    for (const auto& [path, query] : cases) {
        SCOPED_TRACE(std::string(path) + " " + query);
        expectRefused(crm.bridge->get(path, parsed(query).get_object()));
    }
    expectRefused(crm.bridge->get("crm/clients", json::object{{"search", std::string(201, 'a')}}));
    // 200 characters of two bytes each are within the limit.
    EXPECT_NO_THROW(runSync(crm.bridge->get("crm/clients", json::object{{"search", repeated("ș", 200)}})));
}

// The title is trimmed at both ends before it is sent, while the description in the second half
// keeps its leading spaces and its line break. Optional fields appear in the body only when the
// page gave them.
TEST_F(CrmRequests, TaskBodyIsBuiltFromTheCheckedFields) {
    runSync(crm.bridge->addTask("crm/clients/c1/tasks",
                                parsed(R"({"title":"  Sună clientul \n","assigned_to_id":4,"priority":"high"})")
                                    .get_object()));
    EXPECT_EQ(sent().method, "POST");
    EXPECT_EQ(test::headerOf(sent(), "Content-Type"), "application/json");
    EXPECT_TRUE(json::equal(test::bodyOf(sent()),
                            parsed(R"({"title":"Sună clientul","assigned_to_id":4,"priority":"high"})")));

    // Creating a task may be answered with 201, and the answer's body still reaches the caller.
    // The assignee is given as 4.0 this time: a whole number written as a fraction is accepted,
    // unlike 1.5 in the refusals.
    crm.client->respond([](const http::Request&) { return test::answer(201, R"({"id":9})"); });
    const json::object answer = runSync(crm.bridge->addTask(
        "crm/clients/c1/tasks", parsed(R"({"title":"T","assigned_to_id":4.0,"priority":"low",
            "description":"  rând 1\n","deadline_at":"2024-05-01T09:30","urgent":false})")
                                    .get_object()));
    EXPECT_TRUE(json::equal(answer, parsed(R"({"id":9})")));
    EXPECT_TRUE(json::equal(test::bodyOf(crm.client->sent().back()),
                            parsed(R"({"title":"T","assigned_to_id":4,"priority":"low","description":"  rând 1\n",
                                       "deadline_at":"2024-05-01T09:30","urgent":false})")));
}

TEST_F(CrmRequests, TaskRefusals) {
    // Apart from the detail under test, a row is a valid task: an assignee of 0, as text or as a
    // fraction, a priority outside the known ones, a title that is blank after trimming or absent,
    // a deadline with seconds, a number for the boolean "urgent", and an unknown key. Unknown keys
    // are refused here, not dropped as in the client import.
    const char* tasks[] = {
        R"({"title":"T","assigned_to_id":0,"priority":"low"})",
        R"({"title":"T","assigned_to_id":"4","priority":"low"})",
        R"({"title":"T","assigned_to_id":1.5,"priority":"low"})",
        R"({"title":"T","assigned_to_id":4,"priority":"urgent"})",
        R"({"title":"   ","assigned_to_id":4,"priority":"low"})",
        R"({"assigned_to_id":4,"priority":"low"})",
        R"({"title":"T","assigned_to_id":4,"priority":"low","deadline_at":"2024-05-01T09:30:00"})",
        R"({"title":"T","assigned_to_id":4,"priority":"low","urgent":1})",
        R"({"title":"T","assigned_to_id":4,"priority":"low","owner":"x"})",
    };
    for (const char* task : tasks) {
        SCOPED_TRACE(task);
        expectRefused(crm.bridge->addTask("crm/clients/c1/tasks", parsed(task).get_object()));
    }
    expectRefused(crm.bridge->addTask("crm/clients/c1/notes", parsed(tasks[0]).get_object()));
    // Starts without a title so that the two length limits can be tried one after the other on the
    // same object.
    json::object longTitle = parsed(R"({"assigned_to_id":4,"priority":"low"})").get_object();
    longTitle["title"] = std::string(256, 'a');
    expectRefused(crm.bridge->addTask("crm/clients/c1/tasks", longTitle));
    // Puts back a short title, so that the 4001 characters of the description are the one reason
    // left for the refusal.
    longTitle["title"] = "T";
    longTitle["description"] = std::string(4001, 'a');
    expectRefused(crm.bridge->addTask("crm/clients/c1/tasks", longTitle));
}

// Trimming comes before counting. The text given has 82 characters, a space and a line break
// around 80 letters; it passes because 80 remain. These letters take two bytes each in UTF-8, so
// the limit is not one of 80 bytes.
TEST_F(CrmRequests, StatusIsSentTrimmedUpToEightyCharacters) {
    runSync(crm.bridge->updateStatus("crm/clients/c1/status", " " + repeated("ț", 80) + "\n"));
    EXPECT_TRUE(json::equal(test::bodyOf(sent()), json::object{{"status", repeated("ț", 80)}}));
    crm.client->respond([](const http::Request&) { return test::answer(200); });
    // 81 characters are one too many, and a text of blanks is empty once trimmed.
    for (const std::string& status : {std::string(81, 'a'), std::string(" \t ")}) {
        EXPECT_EQ(failureOf(crm.bridge->updateStatus("crm/clients/c1/status", status)), CrmFailure::invalidRequest());
    }
    // Still the single request from the start of the test: neither refused status went out.
    EXPECT_EQ(crm.client->sent().size(), 1u);
}

// The outcome loses its surrounding spaces while the note keeps them. The date is checked for its
// shape and not against the calendar, as 30 February passes, and 60 is the highest number of days
// accepted.
TEST_F(CrmRequests, FollowupTrimsItsOutcomeButNotItsNote) {
    runSync(crm.bridge->applyFollowup(
        "crm/clients/c1/followup",
        parsed(R"({"action":"reschedule","days":60,"date":"2024-02-30","outcome_status":" Amânat ","note":" da "})")
            .get_object()));
    EXPECT_TRUE(json::equal(
        test::bodyOf(sent()),
        parsed(R"({"action":"reschedule","days":60,"date":"2024-02-30","outcome_status":"Amânat","note":" da "})")));

    crm.client->respond([](const http::Request&) { return test::answer(200); });
    // 61 and 0 days lie just outside the range. The other rows have an unknown or missing action,
    // a year of two digits, an outcome that is blank after trimming, and an unknown key.
    const char* refused[] = {
        R"({"action":"reschedule","days":61})",     R"({"action":"reschedule","days":0})",
        R"({"action":"call"})",                     R"({"days":3})",
        R"({"action":"complete","date":"24-02-01"})", R"({"action":"complete","outcome_status":"  "})",
        R"({"action":"complete","extra":1})",
    };
    for (const char* followup : refused) {
        SCOPED_TRACE(followup);
        EXPECT_EQ(failureOf(crm.bridge->applyFollowup("crm/clients/c1/followup", parsed(followup).get_object())),
                  CrmFailure::invalidRequest());
    }
    json::object longNote{{"action", "complete"}, {"note", std::string(1001, 'n')}};
    EXPECT_EQ(failureOf(crm.bridge->applyFollowup("crm/clients/c1/followup", longNote)), CrmFailure::invalidRequest());
    EXPECT_EQ(crm.client->sent().size(), 1u);
}

TEST_F(CrmRequests, ImobiliareImportIsSentAsGivenOrRefused) {
    // The ids are out of order on purpose: the body must equal this payload, so sorting them on
    // the way would fail the test.
    const json::value payload = parsed(R"({"account":"agentie-1","list_id":7,"ids":[3,1,2]})");
    runSync(crm.bridge->importImobiliare(payload.get_object()));
    EXPECT_EQ(test::CrmFixture::pathOf(sent()), "crm/imobiliare/import");
    EXPECT_TRUE(json::equal(test::bodyOf(sent()), payload));

    // The ids 1 to 101 are distinct and positive, so their number is the only thing that can be
    // wrong with the array.
    json::array hundredAndOne;
    for (int id = 1; id <= 101; ++id) hundredAndOne.push_back(id);
    // In order: an unknown key, missing ids, a capital in the account, a list id of 0, no ids, the
    // id 1 given twice, an id of 0, and an id given as text.
    const char* refused[] = {
        R"({"account":"a","list_id":7,"ids":[1],"note":"x"})", R"({"account":"a","list_id":7})",
        R"({"account":"A","list_id":7,"ids":[1]})",            R"({"account":"a","list_id":0,"ids":[1]})",
        R"({"account":"a","list_id":7,"ids":[]})",             R"({"account":"a","list_id":7,"ids":[1,2,1]})",
        R"({"account":"a","list_id":7,"ids":[0]})",            R"({"account":"a","list_id":7,"ids":["1"]})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CrmBridge::validImobiliareImport(parsed(text).get_object()));
    }
    EXPECT_FALSE(CrmBridge::validImobiliareImport({{"account", "a"}, {"list_id", 7}, {"ids", hundredAndOne}}));
    // Dropping the last id leaves 100, the largest import accepted.
    hundredAndOne.pop_back();
    EXPECT_TRUE(CrmBridge::validImobiliareImport({{"account", "a"}, {"list_id", 7}, {"ids", hundredAndOne}}));
    // The rows above asked the predicate alone; this call shows that the import itself refuses
    // too, and the count below that it sent nothing.
    EXPECT_EQ(failureOf(crm.bridge->importImobiliare(parsed(refused[0]).get_object())), CrmFailure::invalidRequest());
    EXPECT_EQ(crm.client->sent().size(), 1u);
}

// Unlike the other payloads, this one is copied field by field: an unknown key is left out instead
// of refusing the import, and the status and list name keep their surrounding spaces.
TEST_F(CrmRequests, ClientImportBodyAndLimits) {
    json::object payload = parsed(R"({"file_base64":"QUJD","file_name":"clienti.xlsx","default_status":" nou ",
        "import_list_name":" Târg 2024 ","extra":"not sent"})")
                               .get_object();
    // A source that is too long is shortened, not refused: of these 300 characters the first 255
    // are sent, counted as characters and not as bytes.
    payload["default_source"] = repeated("ș", 300);
    runSync(crm.bridge->importClients(payload));
    EXPECT_EQ(test::CrmFixture::pathOf(sent()), "crm/import");
    // An import gets the longer time limit, where the plain read above uses totalTimeout.
    EXPECT_EQ(sent().totalTimeout, CrmBridge::longTotalTimeout);
    json::value expected = parsed(R"({"file_base64":"QUJD","file_name":"clienti.xlsx","default_status":" nou ",
        "import_list_name":" Târg 2024 "})");
    expected.get_object()["default_source"] = repeated("ș", 255);
    EXPECT_TRUE(json::equal(test::bodyOf(sent()), expected));

    // Removed for the rest of the test, so that the last request can show what happens to an
    // absent source.
    payload.erase("default_source");
    // The list name is sent untrimmed, yet one made of blanks alone counts as missing.
    payload["import_list_name"] = "   ";
    EXPECT_EQ(failureOf(crm.bridge->importClients(payload)), CrmFailure::invalidRequest());
    payload["import_list_name"] = "Listă";
    payload["default_status"] = std::string(101, 's');
    EXPECT_EQ(failureOf(crm.bridge->importClients(payload)), CrmFailure::invalidRequest());
    // A valid status again, so that the file one character over the limit is the only reason left
    // and its own failure, tooLarge, can be seen.
    payload["default_status"] = "nou";
    payload["file_base64"] = std::string(CrmBridge::maxImportFileCharacters + 1, 'A');
    EXPECT_EQ(failureOf(crm.bridge->importClients(payload)), CrmFailure::tooLarge());
    payload.erase("file_name");  // an earlier refusal wins over the size
    EXPECT_EQ(failureOf(crm.bridge->importClients(payload)), CrmFailure::invalidRequest());
    EXPECT_EQ(crm.client->sent().size(), 1u);

    payload["file_name"] = "c.csv";
    // Exactly at the limit the file is accepted, so the bound is inclusive.
    payload["file_base64"] = std::string(CrmBridge::maxImportFileCharacters, 'A');
    EXPECT_NO_THROW(runSync(crm.bridge->importClients(payload)));
    // An absent source is left out of the body, not sent as null or as empty text.
    EXPECT_FALSE(test::bodyOf(crm.client->sent().back()).contains("default_source"));
}

}  // namespace
}  // namespace zel
