// The page bridge script run in a bare JavaScriptCore context standing in for the page.

#include "app/page_bridge_script.h"
#include "app/support/js_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::app {
namespace {

using test::JsContext;

// Runs the generated bridge script in a JavaScript context and checks, from the page's side, what
// it defines, what it posts and how its promises settle. A typical test loads the script, starts a
// page call through a tracking handle, reads the post it made, then plays the program by
// evaluating resolveResponse with the posted id, or fires the call's timer by hand. The settlement
// read through the handle is compared with a small object holding a state and a value or message.
// Ids are built from the clock and the random number, so both are pinned before the script loads,
// and a test that needs distinct ids moves one of them. The register objects share one behaviour
// and run through the same parameterised tests, one table row each.
json::value J(std::string_view text) {
    std::optional<json::value> value = json::parse(text);
    if (!value) throw std::runtime_error("bad fixture: " + std::string(text));
    return *value;
}

// Matches what the page context reports for a fulfilled promise. The value is given as JSON text
// and parsed by J, so a malformed fixture throws here instead of showing up as a failed
// comparison.
json::value resolvedWith(std::string_view valueJson) {
    json::object settlement{{"state", "resolved"}};
    settlement["value"] = J(valueJson);
    return settlement;
}

json::value rejectedWith(std::string_view message) { return json::object{{"state", "rejected"}, {"message", message}}; }

// A promise that has not settled has neither a value nor a message key, so comparing with this
// whole object also rules those out.
const json::value pending = json::object{{"state", "pending"}};

// A JavaScript clock reading in milliseconds. It is far below 2^53, so the double holds it exactly
// and its digits appear unchanged inside ids such as "crm-1700000000123-0.25".
constexpr double now = 1700000000123;
// 0.25 * 36 is 9, hence the single digit after the point. Ids use the number either in decimal
// ("-0.25") or as its base-36 digits ("-9"), and this value makes the two forms easy to tell
// apart.
constexpr double random = 0.25;  // its base-36 text is "0.9"

// GoogleTest builds a new fixture object for each test, so no test sees the globals, posts or
// timers of another. SetUp fixes only the clock and the random number; each test loads the script
// itself because the injected values differ.
class PageBridge : public ::testing::Test {
protected:
    void SetUp() override {
        page.setNow(now);
        page.setRandom(random);
    }

    // A failed ASSERT leaves this function only, not the test that called it. If the script
    // throws, the test goes on against a page whose bridge is incomplete, so this failure is the
    // one to read first.
    void load(const PageBridgeValues& values = {}) {
        const JsContext::Outcome outcome = page.run(pageBridgeScript(values));
        ASSERT_FALSE(outcome.threw) << outcome.text;
    }

    // The one post made by the last call, which must be to `handler`.
    json::value lastPostTo(std::string_view handler) {
        // Only the newest post is examined, so posts left by earlier calls in the same test do no
        // harm, but the check must come before the page posts again.
        std::vector<JsContext::Post> posts = page.posts();
        if (posts.empty()) {
            ADD_FAILURE() << "nothing was posted";
            // The failure above does not stop the test. The null returned here lets a comparison
            // with an expected object fail as well instead of reading the back of an empty vector.
            return nullptr;
        }
        // A wrong handler is recorded as a failure, yet the body is still returned so that the
        // caller's own checks run too.
        EXPECT_EQ(posts.back().handler, handler);
        return posts.back().body;
    }

    JsContext page;
};

// ---- start-up data ----

TEST_F(PageBridge, DefinesTheGlobalsInOrderWithTheInjectedValues) {
    struct Case {
        PageBridgeValues values;
        const char* expected;
    };
    // The first case gives no values and so pins the defaults: false flags, an empty array for the
    // accounts and empty objects for the rest. In both cases the widget state arrives wrapped
    // under privateContent, although the C++ value holds only the inner object.
    const Case cases[] = {
        {{}, R"({"zelServerLive": false, "zelLiveReviewMode": false, "zelCrmConfigured": false,
                 "zelActiveAccounts": [], "zelManualData": {}, "zelProfiles": {},
                 "widgetState": {"privateContent": {}}})"},
        {{.serverLive = true,
          .liveReviewMode = true,
          .crmConfigured = true,
          .activeAccounts = J(R"([{"accountId": "ana", "displayName": "Ana"}])"),
          .manualData = J(R"({"sections": [{"title": "Intro", "visible": true}]})"),
          .profiles = J(R"({"ana": {"photo": "", "phone": "0700"}})"),
          .widgetState = J(R"({"theme": "light"})")},
         R"({"zelServerLive": true, "zelLiveReviewMode": true, "zelCrmConfigured": true,
             "zelActiveAccounts": [{"accountId": "ana", "displayName": "Ana"}],
             "zelManualData": {"sections": [{"title": "Intro", "visible": true}]},
             "zelProfiles": {"ana": {"photo": "", "phone": "0700"}},
             "widgetState": {"privateContent": {"theme": "light"}}})"},
    };
    for (const Case& c : cases) {
        // Each case needs a context of its own, because globals left by the previous script would
        // hide a definition that the next one fails to make.
        JsContext fresh;
        const JsContext::Outcome outcome = fresh.run(pageBridgeScript(c.values));
        ASSERT_FALSE(outcome.threw) << outcome.text;
        EXPECT_EQ(fresh.value(R"(({
            zelServerLive, zelLiveReviewMode, zelCrmConfigured, zelActiveAccounts, zelManualData, zelProfiles,
            widgetState: openai.widgetState }))"),
                  J(c.expected));
        // The definitions follow one another in the order the page relies on.
        EXPECT_EQ(fresh.value(R"(Object.keys(window).filter((key) => key.startsWith("zel") || key === "openai"))"),
                  J(R"(["zelServerLive", "zelLiveReviewMode", "zelWorkspace", "zelCrmConfigured", "zelCrm",
                        "zelAppUpdates", "zelActiveAccounts", "zelAccountCreate", "zelProjectRegistry",
                        "zelPurchaseSheets", "zelProcurement", "zelLogistics", "zelEngineering",
                        "zelInternalServices", "zelHotelDashboard", "zelLegalDocuments", "zelHospitality",
                        "zelFinance", "zelWorkflows", "zelGovernance", "zelProjectOperations", "zelLegalAudit",
                        "zelManualData", "zelManualStore", "zelProfiles", "zelProfileStore", "openai", "zelAuth"])"));
    }
}

TEST_F(PageBridge, DataThatCouldEndAStringOrTheScriptArrivesUnchanged) {
    // Each entry targets a different way of breaking out of generated source: quotes, backslashes
    // before a quote, a closing script tag, the line separators U+2028 and U+2029, raw control
    // characters and comment marks. The separator literals are split into pieces because a hex
    // escape takes every hex digit that follows it: without the break, the "e" of "end" would be
    // read as part of the last escape.
    const json::value awkward = json::object{
        {"quote", "say \"hi\" and 'bye'"},
        {"backslash", "C:\\dir\\ and \\u0041 \\\""},
        {"script", "</script><script>alert(1)</script>"},
        {"separators", "line\xE2\x80\xA8" "paragraph\xE2\x80\xA9" "end"},
        {"controls", "tab\tnew\nline"},
        {"comment", "*/ // <!--"},
    };
    // The same data goes into all four JSON slots, since a slot written without the escaping would
    // fail only for its own value. Accounts must be an array, hence the wrapping.
    const PageBridgeValues values{.activeAccounts = json::array{awkward},
                                  .manualData = awkward,
                                  .profiles = json::object{{"ana", awkward}},
                                  .widgetState = awkward};
    // Kept as text because the raw bytes have to be searched before it runs; once evaluated, an
    // escaped separator and a raw one give the same string.
    const std::string script = pageBridgeScript(values);
    // Engines before the JSON superset end a string literal at a raw line separator.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);

    const JsContext::Outcome outcome = page.run(script);
    ASSERT_FALSE(outcome.threw) << outcome.text;
    EXPECT_EQ(page.value("zelActiveAccounts"), values.activeAccounts);
    EXPECT_EQ(page.value("zelManualData"), awkward);
    EXPECT_EQ(page.value("zelProfiles"), values.profiles);
    EXPECT_EQ(page.value("openai.widgetState"), (json::object{{"privateContent", awkward}}));
}

// Stored files may hold any key: a "__proto__" key reaches the page as an own key, as JSON.parse reads it, and
// never becomes the prototype of the injected object.
TEST_F(PageBridge, AStoredProtoKeyStaysAnOwnKey) {
    // In a JavaScript object literal, a "__proto__" key written this way sets the prototype
    // instead of creating a property. The "polluted" member makes that visible: it would then be
    // readable straight from the injected object.
    const json::value proto = J(R"({"__proto__": {"name": "Proto", "polluted": true}, "ana": {"name": "Ana"}})");
    load({.activeAccounts = json::array{proto}, .manualData = proto, .profiles = proto, .widgetState = proto});
    for (const char* value : {"zelActiveAccounts[0]", "zelManualData", "zelProfiles", "openai.widgetState.privateContent"}) {
        SCOPED_TRACE(value);
        // The five results mean, in order: the key is listed as an own key beside "ana"; the
        // prototype is still the ordinary one; "polluted" is not inherited; reading __proto__
        // gives the stored object, named "Proto"; and a new empty object has gained nothing, so
        // Object.prototype itself was left alone.
        EXPECT_EQ(page.value(std::string("[Object.keys(") + value + "), Object.getPrototypeOf(" + value +
                             ") === Object.prototype, " + value + ".polluted === undefined, " + value +
                             ".__proto__.name, ({}).polluted === undefined]"),
                  J(R"([["__proto__", "ana"], true, true, "Proto", true])"));
    }
}

TEST_F(PageBridge, ValuesThatCannotBeWrittenAsJsonAreReplacedByEmptyOnes) {
    // JSON has no form for NaN. The valid 1 beside it is lost too, because the replacement covers
    // the whole value and not just the bad element.
    const json::value notFinite = json::array{1, std::nan("")};
    // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is a
    // plain "(".
    const json::value badText = json::object{{"name", "\xC3\x28"}};  // not UTF-8
    load({.activeAccounts = badText, .manualData = notFinite, .profiles = badText, .widgetState = notFinite});
    // The replacement follows the slot and not the type of the bad value: the accounts were given
    // an object here and still become an array. For the widget state the whole wrapper is
    // replaced, so it is {} with no privateContent key, unlike the default {"privateContent": {}}.
    EXPECT_EQ(page.value("[zelActiveAccounts, zelManualData, zelProfiles, openai.widgetState]"),
              J("[[], {}, {}, {}]"));
    EXPECT_EQ(page.value("typeof zelAuth.login"), json::value("function"));  // the rest of the script still ran
}

// ---- the 14 register objects ----

struct RegisterRow {
    const char* object;
    const char* handler;
    // Start of the request id. Several objects share "legal-", so an id does not tell which object
    // made the call; the answer has to go to resolveResponse of the object that posted it.
    const char* prefix;
    const char* timeoutText;
    const char* failureText;
    // When true, a non-empty error in a refused answer becomes the rejection message and
    // failureText is the fallback. When false, failureText is used whatever the answer says.
    bool errorFirst;
    // Empty means the page object has no version property at all, which the page can tell apart
    // from a number.
    std::optional<int> version;
};

// GoogleTest finds this function by argument-dependent lookup when it prints the parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const RegisterRow& row, std::ostream* os) { *os << row.object; }

constexpr const char* tasksTimeout = "Salvarea taskurilor de proiect a expirat.";
// Shared by the rows that also use tasksTimeout, and by zelProcurement, which has a time-out text
// of its own.
constexpr const char* tasksFailure =
    "Verifică drepturile, termenul, observațiile și documentele necesare. Finalizarea necesită rezultat și dovezi.";

// One row per register object, in the order the script defines them. The rows with errorFirst set
// are those with their own id prefix; the others share "legal-". A row added here runs through
// each RegisterObject test with no further code.
const RegisterRow registerRows[] = {
    {"zelProjectRegistry", "projectRegistry", "projects-", "Încărcarea proiectelor a expirat.",
     "Proiectul nu a putut fi salvat.", true, std::nullopt},
    {"zelPurchaseSheets", "purchaseSheets", "sheets-", "Salvarea foii de achiziții a expirat.",
     "Salvarea achiziției a eșuat. Încearcă din nou.", true, 2},
    {"zelProcurement", "procurement", "legal-", "Salvarea registrului de achiziții a expirat.", tasksFailure, false,
     std::nullopt},
    {"zelLogistics", "logistics", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelEngineering", "engineering", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelInternalServices", "internalServices", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelHotelDashboard", "hotelDashboard", "hotel-dashboard-",
     "Operația Hotel a expirat. Reîncarcă datele înainte de a încerca din nou.",
     "Operația Hotel nu a putut fi salvată.", true, 1},
    {"zelLegalDocuments", "legalDocuments", "legal-documents-",
     "Operația Documente juridice a expirat. Reîncarcă datele înainte de a încerca din nou.",
     "Documentul nu a putut fi salvat.", true, 1},
    {"zelHospitality", "hospitality", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelFinance", "finance", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelWorkflows", "workflows", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelGovernance", "governance", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelProjectOperations", "projectOperations", "legal-", tasksTimeout, tasksFailure, false, std::nullopt},
    {"zelLegalAudit", "legalAudit", "legal-", "La salvarea auditului a expirat timpul de așteptare.",
     "Acțiunea nu este permisă sau lipsesc responsabilul, termenul ori dovezile necesare.", false, std::nullopt},
};

class RegisterObject : public PageBridge, public ::testing::WithParamInterface<RegisterRow> {
protected:
    // Overriding SetUp replaces the base version, so it has to be called explicitly; without it
    // the clock and random number would not be pinned and the expected ids would not match.
    void SetUp() override {
        PageBridge::SetUp();
        load();
    }

    std::string object() const { return std::string("window.") + GetParam().object; }

    // Starts a call and returns its tracking handle and the id it posted.
    std::pair<int, std::string> call(std::string_view arguments) {
        // The id is read back from the post instead of being rebuilt, so the answers below use
        // exactly what the page sent. Reading it also checks that the call went to the row's
        // handler.
        const int handle = page.track(object() + ".call(" + std::string(arguments) + ")");
        return {handle, std::string(lastPostTo(GetParam().handler).at("id").as_string())};
    }

    // Plays the program's side by evaluating, for example,
    // window.zelFinance.resolveResponse("legal-1700000000123-0.25", true, {}). The id is
    // serialised to get its quotes and escapes, while contentJson is pasted in as source and must
    // already be a valid expression.
    void answer(const std::string& id, bool ok, std::string_view contentJson) {
        page.value(object() + ".resolveResponse(" + json::serialize(json::value(id)).value() + ", " +
                   (ok ? "true" : "false") + ", " + std::string(contentJson) + ")");
    }
};

TEST_P(RegisterObject, PostsTheRequestWithItsIdAndTimeOut) {
    const RegisterRow& row = GetParam();
    page.track(object() + R"(.call("load", {"month": "2024-05"}))");
    // Register ids carry the random number in decimal, so the finance row expects
    // "legal-1700000000123-0.25".
    const std::string expectedId = std::string(row.prefix) + "1700000000123-0.25";
    EXPECT_EQ(lastPostTo(row.handler),
              (json::object{{"id", expectedId}, {"action", "load"}, {"payload", J(R"({"month": "2024-05"})")}}));
    EXPECT_EQ(page.lastTimer().delay, 10000);

    // A call without a payload must still post an empty object, so the receiver finds the key each
    // time.
    page.track(object() + R"(.call("save"))");
    EXPECT_EQ(lastPostTo(row.handler).at("payload"), json::object());

    EXPECT_EQ(page.value(object() + R"(.version ?? "none")"),
              row.version ? json::value(*row.version) : json::value("none"));
}

TEST_P(RegisterObject, AnswerSettlesTheMatchingCall) {
    const RegisterRow& row = GetParam();
    // The text expected when the answer does carry an error: the server's own words or the fixed
    // text, depending on the row.
    const std::string expectedError = row.errorFirst ? "Refuzat de server." : row.failureText;
    struct Case {
        bool ok;
        const char* content;
        json::value expected;
    };
    // The empty error and the missing one must give the same result, so a refusal never rejects
    // with a blank message.
    const Case cases[] = {
        {true, R"({"store": {"rows": [1, 2]}})", resolvedWith(R"({"store": {"rows": [1, 2]}})")},
        {false, R"({"error": "Refuzat de server."})", rejectedWith(expectedError)},
        {false, R"({"error": ""})", rejectedWith(row.failureText)},
        {false, R"({})", rejectedWith(row.failureText)},
    };
    for (const Case& c : cases) {
        // The clock and random number stand still, so these calls all post the same id. That works
        // because each call is settled before the next one starts, which frees the id.
        const auto [handle, id] = call(R"("save", {})");
        const int timer = page.lastTimer().id;
        answer(id, c.ok, c.content);
        EXPECT_EQ(page.settlement(handle), c.expected) << c.content;
        // Timer ids count from 1 in this context and the list from 0, hence the minus one.
        EXPECT_FALSE(page.timers()[timer - 1].pending) << "the answer stops the timer";
        // A second answer for the same id finds nothing.
        answer(id, !c.ok, c.content);
        EXPECT_EQ(page.settlement(handle), c.expected) << c.content;
    }
}

TEST_P(RegisterObject, TimeOutRejectsAndLaterAnswersAreIgnored) {
    const RegisterRow& row = GetParam();
    const auto [handle, id] = call(R"("load")");
    // The prefix is right but the rest differs from the posted id, so the whole id has to match
    // before a call is settled.
    answer(std::string(row.prefix) + "1-0.5", true, "{}");  // an id it does not hold
    EXPECT_EQ(page.settlement(handle), pending);

    // Fired by hand, so the test does not wait ten seconds. The answer sent afterwards is a
    // success, which shows that a late result cannot turn a reported time-out around.
    page.fireTimer(page.lastTimer().id);
    EXPECT_EQ(page.settlement(handle), rejectedWith(row.timeoutText));
    answer(id, true, R"({"late": true})");
    EXPECT_EQ(page.settlement(handle), rejectedWith(row.timeoutText));
}

// The generator names each test after its object, as in
// All/RegisterObject.AnswerSettlesTheMatchingCall/zelFinance. These names must be unique and made
// of letters, digits or underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(All, RegisterObject, ::testing::ValuesIn(registerRows),
                         [](const ::testing::TestParamInfo<RegisterRow>& info) { return std::string(info.param.object); });

TEST_F(PageBridge, LegalDocumentsWaitLongerForActionsWithAFilePanel) {
    load();
    // Milliseconds: 15 minutes where the user may sit in front of a file panel, and the usual 10
    // seconds otherwise.
    const std::pair<const char*, double> cases[] = {
        {"add", 900000}, {"addVersion", 900000}, {"download", 900000}, {"load", 10000}, {"remove", 10000}};
    for (const auto& [action, delay] : cases) {
        page.track(std::string("zelLegalDocuments.call(\"") + action + "\")");
        EXPECT_EQ(page.lastTimer().delay, delay) << action;
    }
}

// ---- workspace, CRM and updater ----

TEST_F(PageBridge, WorkspaceCallPostsToTheServerRoadAndSettlesByItsAnswer) {
    load();
    // Unlike a register call, this one names a module before the action, and the post carries it
    // as a separate key.
    const int resolved = page.track(R"(zelWorkspace.call("projects", "list", {"page": 2}))");
    EXPECT_EQ(lastPostTo("workspace"), J(R"({"id": "workspace-1700000000123-0.25", "module": "projects",
                                             "action": "list", "payload": {"page": 2}})"));
    EXPECT_EQ(page.lastTimer().delay, 60000);
    page.value(R"(zelWorkspace.resolveResponse("workspace-1700000000123-0.25", true, {"items": []}))");
    EXPECT_EQ(page.settlement(resolved), resolvedWith(R"({"items": []})"));

    struct Case {
        const char* result;
        const char* message;
    };
    const Case failures[] = {{R"({"error": "Acces refuzat."})", "Acces refuzat."},
                             {R"({"error": ""})", "Cererea a eșuat."},
                             {R"({})", "Cererea a eșuat."}};
    for (const Case& c : failures) {
        // Moves the clock on by one millisecond so each failing call has an id of its own; the
        // first of them ends in 124-0.25.
        page.setNow(page.value("Date.now()").to_number<double>() + 1);
        const int handle = page.track(R"(zelWorkspace.call("projects", "save"))");
        const json::value body = lastPostTo("workspace");
        EXPECT_EQ(body.at("payload"), json::object());
        page.value("zelWorkspace.resolveResponse(" + json::serialize(body.at("id")).value() + ", false, " +
                   c.result + ")");
        EXPECT_EQ(page.settlement(handle), rejectedWith(c.message)) << c.result;
    }

    // The clock still stands where the loop left it, so this call reuses the id of the last
    // failure, which its answer has already released.
    const int unanswered = page.track(R"(zelWorkspace.call("projects", "list"))");
    page.fireTimer(page.lastTimer().id);
    EXPECT_EQ(page.settlement(unanswered),
              rejectedWith("Cererea către server a expirat. Reîncarcă înainte de a relua salvarea."));
}

TEST_F(PageBridge, CrmTimeOutDependsOnTheAction) {
    load();
    // For "note" the payload decides: only a non-empty array of files earns the longer wait. The
    // string "a.pdf" has a length too, so testing the length alone would be wrong, and a null or
    // absent payload must not throw while the files are looked up. For the other actions listed
    // the name is enough: "stageNoteData" waits 600000 even with no files.
    const std::pair<const char*, double> cases[] = {
        {R"("pickNoteFiles")", 600000},
        {R"("stageNoteData", {"files": []})", 600000},
        {R"("downloadNoteAttachment")", 600000},
        {R"("previewNoteAttachment")", 600000},
        {R"("note", {"files": [{"name": "a.pdf"}]})", 120000},
        {R"("note", {"files": []})", 35000},
        {R"("note", {"files": "a.pdf"})", 35000},
        {R"("note", null)", 35000},
        {R"("note")", 35000},
        {R"("import", {"rows": []})", 120000},
        {R"("contacts")", 35000},
    };
    for (const auto& [arguments, delay] : cases) {
        page.track(std::string("zelCrm.call(") + arguments + ")");
        EXPECT_EQ(page.lastTimer().delay, delay) << arguments;
    }
}

TEST_F(PageBridge, CrmCallPostsItsAccountAndSettlesByItsAnswer) {
    load();
    const int resolved = page.track(R"(zelCrm.call("contacts", {"q": "ana"}, "ana@zel.ro"))");
    EXPECT_EQ(lastPostTo("crm"), J(R"({"id": "crm-1700000000123-0.25", "action": "contacts",
                                       "payload": {"q": "ana"}, "account": "ana@zel.ro"})"));
    page.value(R"(zelCrm.resolveResponse("crm-1700000000123-0.25", true, {"contacts": [1]}))");
    EXPECT_EQ(page.settlement(resolved), resolvedWith(R"({"contacts": [1]})"));

    page.setNow(now + 1);
    // Leaves out both the payload and the account; the post must still carry them, as an empty
    // object and an empty string.
    const int failed = page.track(R"(zelCrm.call("contacts"))");
    EXPECT_EQ(lastPostTo("crm"),
              J(R"({"id": "crm-1700000000124-0.25", "action": "contacts", "payload": {}, "account": ""})"));
    page.value(R"(zelCrm.resolveResponse("crm-1700000000124-0.25", false, {"error": ""}))");
    EXPECT_EQ(page.settlement(failed), rejectedWith("Cererea către CRM a eșuat."));

    page.setNow(now + 2);
    const int refused = page.track(R"(zelCrm.call("contacts"))");
    page.value(R"(zelCrm.resolveResponse("crm-1700000000125-0.25", false, {"error": "Sesiune CRM expirată."}))");
    EXPECT_EQ(page.settlement(refused), rejectedWith("Sesiune CRM expirată."));

    // Made at the same clock reading as the refused call, so it takes over that id once the
    // refusal has cleared it.
    const int unanswered = page.track(R"(zelCrm.call("contacts"))");
    page.fireTimer(page.lastTimer().id);
    EXPECT_EQ(page.settlement(unanswered), rejectedWith("CRM-ul nu a răspuns la timp. Încearcă din nou."));
}

TEST_F(PageBridge, AppUpdatesPostTheirOwnNameWithNoIdOrTimer) {
    load();
    // These calls give the page nothing to wait for, so the post has no id that an answer could
    // name, and no timer may be left running after the five of them.
    for (const char* action : {"check", "status", "download", "install", "cancel"}) {
        EXPECT_TRUE(page.value(std::string("zelAppUpdates.") + action + "()").is_null()) << "no promise";
        EXPECT_EQ(lastPostTo("appUpdates"), (json::object{{"action", action}}));
    }
    EXPECT_TRUE(page.timers().empty());
}

// ---- account creation, manual and profiles ----

TEST_F(PageBridge, OnlyTheLatestAccountCreationIsSettledByAnAnswer) {
    load();
    // The account id holds only the clock, with no random part, so the test must move the time
    // between calls to tell them apart: "account-1000", then "account-2000".
    page.setNow(1000);
    const int first = page.track(R"(zelAccountCreate({"username": "ana"}))");
    EXPECT_EQ(lastPostTo("accountCreate"), J(R"({"id": "account-1000", "account": {"username": "ana"}})"));
    const int firstTimer = page.lastTimer().id;
    page.setNow(2000);
    const int second = page.track(R"(zelAccountCreate({"username": "dan"}))");
    const int secondTimer = page.lastTimer().id;
    EXPECT_EQ(page.lastTimer().delay, 10000);

    // The first call was replaced by the second, so an answer bearing its id is dropped even
    // though the id is correct. Only its own timer can still settle it.
    page.value(R"(zelAccountCreated("account-1000", true, []))");
    EXPECT_EQ(page.settlement(first), pending);
    page.value(R"(zelAccountCreated("account-2000", true, [{"accountId": "dan"}]))");
    EXPECT_EQ(page.settlement(second), resolvedWith(R"([{"accountId": "dan"}])"));
    EXPECT_FALSE(page.timers()[secondTimer - 1].pending);

    // Starting a second creation does not stop the first one's timer, so the replaced call ends in
    // a rejection instead of waiting for good.
    page.fireTimer(firstTimer);
    EXPECT_EQ(page.settlement(first), rejectedWith("Salvarea contului a expirat."));

    page.setNow(3000);
    const int refused = page.track(R"(zelAccountCreate({"username": "ana"}))");
    // The answer carries a list and no error text, so a refusal can only be reported with the
    // fixed message.
    page.value(R"(zelAccountCreated("account-3000", false, []))");
    EXPECT_EQ(page.settlement(refused),
              rejectedWith("Contul nu a putut fi creat. Verifică numele de utilizator, parola și existența contului."));
}

TEST_F(PageBridge, OnlyTheLatestProfileSaveIsSettledByAnAnswer) {
    load();
    page.setNow(1000);
    const int first = page.track(R"(zelProfileStore.save({"phone": "0700"}))");
    EXPECT_EQ(lastPostTo("profileSave"), J(R"({"id": "profile-1000", "profile": {"phone": "0700"}})"));
    EXPECT_EQ(page.lastTimer().delay, 10000);
    const int firstTimer = page.lastTimer().id;
    page.setNow(2000);
    // Replaces the first save as the one an answer can settle, in the same way as account
    // creation.
    const int second = page.track(R"(zelProfileStore.save({"phone": "0711"}))");

    page.value(R"(zelProfileStore.resolveResponse("profile-1000", true))");
    EXPECT_EQ(page.settlement(first), pending);
    page.value(R"(zelProfileStore.resolveResponse("profile-2000", true))");
    // The settlement has no value key, since the promise resolves with undefined. resolvedWith
    // cannot express that, so the object is written out.
    EXPECT_EQ(page.settlement(second), J(R"({"state": "resolved"})"));  // with nothing

    page.fireTimer(firstTimer);
    // Profile saves reject with the bare words "timeout" and "save", not with a sentence for the
    // user.
    EXPECT_EQ(page.settlement(first), rejectedWith("timeout"));

    page.setNow(3000);
    const int refused = page.track(R"(zelProfileStore.save({}))");
    page.value(R"(zelProfileStore.resolveResponse("profile-3000", false))");
    EXPECT_EQ(page.settlement(refused), rejectedWith("save"));
}

TEST_F(PageBridge, ManualSaveUsesABase36IdAndItsOwnTexts) {
    load();
    const int saved = page.track(R"(zelManualStore.save({"sections": []}))");
    // The random part is the base-36 text without its leading "0.", so 0.25 gives "9".
    EXPECT_EQ(lastPostTo("manualSave"), J(R"({"id": "manual-1700000000123-9", "content": {"sections": []}})"));
    EXPECT_EQ(page.lastTimer().delay, 10000);
    page.value(R"(zelManualStore.resolveResponse("manual-1700000000123-9", true, {"sections": [1]}))");
    EXPECT_EQ(page.settlement(saved), resolvedWith(R"({"sections": [1]})"));

    // 0.5 * 36 is 18, and the base-36 digit for 18 is "i", so the next id ends in "-i".
    page.setRandom(0.5);  // "0.i"
    const int refused = page.track(R"(zelManualStore.save({}))");
    // The error in the answer is ignored on purpose of the check: a refused manual save is
    // expected to show its own fixed text.
    page.value(R"(zelManualStore.resolveResponse("manual-1700000000123-i", false, {"error": "Alt text."}))");
    EXPECT_EQ(page.settlement(refused), rejectedWith("Manualul nu a putut fi salvat pe acest computer."));

    const int unanswered = page.track(R"(zelManualStore.save({}))");
    page.fireTimer(page.lastTimer().id);
    EXPECT_EQ(page.settlement(unanswered), rejectedWith("Salvarea locală a expirat."));
}

// ---- sign-in ----

TEST_F(PageBridge, AuthRequestsPostTheirIdsAndTimeOuts) {
    load();
    struct Case {
        const char* call;
        const char* body;
        double delay;
        const char* timeoutText;
    };
    // The id format differs by request: activate and login add the base-36 random digit, while
    // resume and mfa use the clock alone. The time-outs differ as well, and mfa and login reject
    // with the bare word "timeout".
    const Case cases[] = {
        {"resume()", R"({"id": "resume-1700000000123", "resume": true})", 60000,
         "Conexiunea la server durează prea mult."},
        {R"(activate({"token": "t"}))", R"({"id": "activate-1700000000123-9", "activate": {"token": "t"}})", 30000,
         "Serverul nu a răspuns la timp. Încearcă din nou."},
        {R"(mfa("ch", "123456"))", R"({"id": "mfa-1700000000123", "challenge": "ch", "code": "123456"})", 15000,
         "timeout"},
        {R"(login("ana", "pw", true))",
         R"({"id": "login-1700000000123-9", "identifier": "ana", "password": "pw", "remember": true})", 60000,
         "timeout"},
    };
    for (const Case& c : cases) {
        const int answered = page.track(std::string("zelAuth.") + c.call);
        const json::value body = lastPostTo("authentication");
        EXPECT_EQ(body, J(c.body)) << c.call;
        EXPECT_EQ(page.lastTimer().delay, c.delay) << c.call;
        // A refusal still resolves: the result tells the page.
        page.value("zelAuth.resolveResponse(" + json::serialize(body.at("id")).value() +
                   R"(, {"ok": false, "error": "Date greșite."}))");
        EXPECT_EQ(page.settlement(answered), resolvedWith(R"({"ok": false, "error": "Date greșite."})")) << c.call;

        // Repeats the call with the same clock, so it posts the same id as the answered one; this
        // works because the answer released that id.
        const int unanswered = page.track(std::string("zelAuth.") + c.call);
        page.fireTimer(page.lastTimer().id);
        EXPECT_EQ(page.settlement(unanswered), rejectedWith(c.timeoutText)) << c.call;
        // Nothing has been posted since the unanswered call, so the last post still holds its id.
        // The late success must leave the rejection as it was.
        page.value("zelAuth.resolveResponse(" + json::serialize(lastPostTo("authentication").at("id")).value() +
                   R"(, {"ok": true}))");
        EXPECT_EQ(page.settlement(unanswered), rejectedWith(c.timeoutText)) << c.call;
    }
}

TEST_F(PageBridge, LoginRemembersOnlyForExactlyTrue) {
    load();
    // The text "true" and the number 1 are truthy but must not count, so the page has to compare
    // strictly. An omitted choice is posted as false, not left out.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {R"("true")", false}, {"1", false}, {"false", false}, {"undefined", false}};
    for (const auto& [remember, expected] : cases) {
        page.track(std::string(R"(zelAuth.login("ana", "pw", )") + remember + ")");
        EXPECT_EQ(lastPostTo("authentication").at("remember"), json::value(expected)) << remember;
    }
}

TEST_F(PageBridge, LogoutPostsWithNoIdOrTimer) {
    load();
    EXPECT_TRUE(page.value("zelAuth.logout()").is_null());
    // The whole body is compared, so an id added to this post would fail the test.
    EXPECT_EQ(lastPostTo("authentication"), J(R"({"logout": true})"));
    EXPECT_TRUE(page.timers().empty());
}

// ---- appearance and diagnostics ----

TEST_F(PageBridge, SetWidgetStatePostsThePrivateContentOrAnEmptyObject) {
    load({.widgetState = J(R"({"theme": "dark"})")});
    // Only the privateContent part of the snapshot is posted. A snapshot without it, or no
    // snapshot at all, gives an empty object instead of an error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"privateContent": {"theme": "light", "sidebar": false}})", R"({"theme": "light", "sidebar": false})"},
        {R"({"other": 1})", "{}"},
        {"undefined", "{}"},
    };
    for (const auto& [snapshot, posted] : cases) {
        const int handle = page.track(std::string("openai.setWidgetState(") + snapshot + ")");
        EXPECT_EQ(lastPostTo("preferences"), J(posted)) << snapshot;
        // The promise is already resolved although no answer was sent, so the page never waits for
        // the preferences to be stored.
        EXPECT_EQ(page.settlement(handle), J(R"({"state": "resolved"})"));
    }
    // Setting the state posts it but does not update the injected copy: "light" was posted above,
    // yet the page still reads the "dark" it was loaded with.
    EXPECT_EQ(page.value("openai.widgetState"), J(R"({"privateContent": {"theme": "dark"}})"));
}

TEST_F(PageBridge, WindowErrorsArePostedToDiagnostics) {
    load();
    // A plain object stands in for the browser's error event; its type selects the listener, and
    // its message is the one part that reaches the post, under the key "error".
    page.value(R"(dispatchEvent({type: "error", message: "ReferenceError: x is not defined"}))");
    EXPECT_EQ(lastPostTo("diagnostics"), J(R"({"error": "ReferenceError: x is not defined"})"));
}

}  // namespace
}  // namespace zel::app
