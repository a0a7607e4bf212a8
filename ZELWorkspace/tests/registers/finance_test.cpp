// Finance: the view, the refusal ladder of every action, saving, the review of payables and receivables up to
// full settlement, reports and the record cap.

#include "registers/finance.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace zel::Finance {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::patchedText;
using test::sameJson;

// The same text as the document stored in R-REG. It is spliced as raw JSON into kSettle and into
// payloads that place a stray element next to it, so in those rows the stray element is the only
// thing wrong with the list.
constexpr std::string_view kDocument = R"({"name": "factura.pdf", "data": "data:application/pdf;base64,AAAA"})";

// One record in each situation the review meets; every record was last saved at "T1".
constexpr std::string_view kStore = R"({
    "records": [
        {"id": "R-REG", "type": "payable", "partner": "Dedeman", "company": "ZEL Build", "project": "Vila",
         "reference": "F-1", "amount": 1000, "currency": "RON", "due": "2024-04-01", "settled": 0,
         "status": "registered", "updatedAt": "T1", "note": "", "approval": null, "verification": null,
         "documents": [{"name": "factura.pdf", "data": "data:application/pdf;base64,AAAA"}], "settlements": [],
         "history": []},
        {"id": "R-NODOC", "type": "payable", "status": "registered", "documents": [], "updatedAt": "T1"},
        {"id": "R-VER", "type": "payable", "status": "verified", "verification": {"actorId": "nivera"},
         "amount": 10, "updatedAt": "T1"},
        {"id": "R-VERNULL", "type": "payable", "status": "verified", "verification": null, "updatedAt": "T1"},
        {"id": "R-AUTH", "type": "payable", "partner": "Arabesque", "company": "ZEL Build", "project": "Vila",
         "reference": "F-2", "amount": 1000, "currency": "EUR", "due": "2024-03-01", "settled": 400,
         "status": "authorized", "updatedAt": "T1", "note": "vechi", "documents": [],
         "approval": {"actorId": "cofounder"}, "verification": {"actorId": "nivera"},
         "settlements": [{"amount": 400}], "history": [{"action": "saved"}], "custom": "dropped on save"},
        {"id": "R-RECV", "type": "receivable", "status": "contested", "amount": 500, "updatedAt": "T1"},
        {"id": "R-BADHIST", "type": "payable", "status": "registered", "updatedAt": "T1", "history": "x",
         "documents": [{"name": "a", "data": "data:,"}]},
        {"id": "R-BADSET", "type": "receivable", "amount": 10, "settlements": {"amount": 1}, "updatedAt": "T1"},
        {"id": "R-NOAT", "type": "payable", "company": "Other"}],
    "reports": [],
    "updatedAt": "T1", "other": {"kept": true}})";

// kSave with the keys of patch replacing or added to its own; a null value removes the key.
constexpr std::string_view kSave = R"({"type": "payable", "partner": " Dedeman ", "company": "ZEL Build",
    "project": "Vila", "reference": "F-9", "amount": 250.5, "currency": "EUR", "due": "2024-05-01"})";

// With the default patch this is a payload that is accepted as a new record: F-9 is used by no
// record in kStore. The spaces around the partner are deliberate, because the expected records
// hold it trimmed. A refusal row can therefore patch one key and know that this key is the cause.
std::string save(std::string_view patch = "{}") { return patchedText(kSave, patch); }

// Aimed at R-AUTH, which has 1000 to pay and 400 settled, so 600 is exactly the open sum and the
// default payload would close the record. A cent more is already too much, which the ladder uses.
const std::string kSettle = R"({"id": "R-AUTH", "note": "plata", "amount": 600, "date": "2024-03-10",
    "reference": "OP-7", "documents": [)" + std::string(kDocument) + "]}";

// A test that aims at another record has to patch the amount along with the id, since 600 only
// fits what R-AUTH still owes. A documents key in the patch replaces the whole list.
std::string settle(std::string_view patch = "{}") { return patchedText(kSettle, patch); }

// R-REG is the record that can pass this step: a registered payable with a document attached. The
// three confirmations have to be the JSON value true; the ladder shows that 1 and "true" are
// refused.
constexpr std::string_view kVerify = R"({"id": "R-REG", "note": "ok", "documentsChecked": true,
    "contractChecked": true, "advancesChecked": true})";

// Patching a confirmation with null removes the key, which tests a confirmation that was never
// given as opposed to one given with the wrong type.
std::string verify(std::string_view patch = "{}") { return patchedText(kVerify, patch); }

// Applies one action and returns the resulting store; a refusal leaves as a thrown Invalid. The
// store is taken by value, so the caller's copy stays as it was and steps are chained by assigning
// the result back. The actor name is fixed, hence "Ana Pop" in every expected entry, whichever
// account acts. With the default context the time is 2024-03-10T09:15:30Z and the first new id is
// ID-1.
json::object run(std::string_view action, const json::object& payload, json::object store, std::string_view actor,
                 registers::RegisterContext context = test::context())
{
    return test::applied(apply, std::move(store),
                         {.action = action, .payload = payload, .actor = actor, .name = "Ana Pop", .context = context});
}

// Takes payload and store as JSON text and parses both for each call, so tests that start from
// kStore cannot affect one another. There is no overload for a text payload with a parsed store: a
// test that continues from an earlier result wraps its payload in object().
json::object run(std::string_view action, std::string_view payload, std::string_view store,
                 std::string_view actor, registers::RegisterContext context = test::context())
{
    return run(action, object(payload), object(store), actor, std::move(context));
}

// Gives the reason an action was refused, or nullopt if it went through. The resulting store is
// thrown away, so this only probes and never moves a test forward. It accepts the store as text,
// which is why tests in the middle of a sequence serialize theirs first.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, store, actor); });
}

// Returns a reference, so the store passed in must be a named variable that outlives its use and
// is not reassigned meanwhile. Calling it on the direct result of run and keeping the reference
// would leave it dangling.
const json::object& record(const json::object& store, std::string_view id)
{
    return test::record(store, "records", id);
}

// The view is all or nothing: the four accounts get the store unchanged, down to keys such as
// "other", and a different account gets an empty object.
TEST(Finance, ViewByAccount)
{
    json::object store = object(kStore);
    for (std::string_view account : {"ceo", "cofounder", "nivera", "ardessa"})
        EXPECT_TRUE(json::equal(zel::test::viewed(filtered, store, account), store)) << account;
    // An empty object and not a refusal: even the store's updatedAt is withheld.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "pemo-general"), "{}"));
    // Being authorized covers reading only. The same account is refused in the ladder when it
    // tries to save, verify or contest.
    EXPECT_TRUE(authorized("ardessa"));
    // Account names are matched with their exact case.
    EXPECT_FALSE(authorized("Nivera"));
}

// Each row breaks one rule and names the reason that must come back, since the reason depends on
// the action: a broken save gives payload, a failed verify gives evidence, a step not open to the
// actor or the record gives permission. Settle uses all three. The first rows also fix the order
// of the checks: an outsider gets permission even for an unknown action, while a known account
// gets payload for it.
TEST(Finance, RefusalLadder)
{
    const std::string store(kStore);
    const std::string doc(kDocument);
    // The texts are owned strings because many payloads are temporaries built by save, verify and
    // settle; views of them would dangle once the table is initialized.
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string actor;
        // Compared with the optional that refusal returns. An action that is wrongly accepted
        // yields nullopt, which equals no reason, so the row fails instead of passing unnoticed.
        Invalid expected;
        // Usually kStore. Rows about an unreadable list at the top level bring a small store of
        // their own, because damage there would make other rows fail for the wrong reason.
        std::string store;
    };
    // Several values sit right beside a limit. 2023-02-29 fails because 2023 is no leap year. For
    // R-AUTH, 399.99 is a cent below the 400 settled, and 600.01 a cent above the 600 open.
    // 100.005 would fit into the open sum but is no whole number of cents, so it gives payload
    // where 600.01 gives permission. R-BADSET owes 10 and is paid 1, leaving its settlements, an
    // object where a list belongs, as the only obstacle.
    const Case cases[] = {
        {"outsider, any action", "save", save(), "pemo-general", Invalid::permission, store},
        {"outsider, unknown action", "archive", "{}", "pemo-general", Invalid::permission, store},
        {"unknown action", "Save", save(), "ceo", Invalid::payload, store},

        {"save by the reader", "save", save(), "ardessa", Invalid::payload, store},
        {"save type unknown", "save", save(R"({"type": "Payable"})"), "ceo", Invalid::payload, store},
        {"save partner blank", "save", save(R"({"partner": " \n"})"), "ceo", Invalid::payload, store},
        {"save company missing", "save", save(R"({"company": null})"), "ceo", Invalid::payload, store},
        {"save project not a text", "save", save(R"({"project": 7})"), "ceo", Invalid::payload, store},
        {"save reference blank", "save", save(R"({"reference": ""})"), "ceo", Invalid::payload, store},
        {"save due not a day", "save", save(R"({"due": "2023-02-29"})"), "ceo", Invalid::payload, store},
        {"save due without zeros", "save", save(R"({"due": "2024-5-1"})"), "ceo", Invalid::payload, store},
        {"save amount zero", "save", save(R"({"amount": 0})"), "ceo", Invalid::payload, store},
        {"save amount negative", "save", save(R"({"amount": -5})"), "ceo", Invalid::payload, store},
        {"save amount as text", "save", save(R"({"amount": "250"})"), "ceo", Invalid::payload, store},
        {"save amount as Boolean", "save", save(R"({"amount": true})"), "ceo", Invalid::payload, store},
        {"save currency unknown", "save", save(R"({"currency": "USD"})"), "ceo", Invalid::payload, store},
        {"save duplicate of another record", "save", save(R"({"reference": "F-1"})"), "nivera", Invalid::payload,
         store},
        {"save documents not a list", "save", save(R"({"documents": {"name": "a"}})"), "ceo", Invalid::payload,
         store},
        {"save documents with one stray element", "save", save(R"({"documents": [)" + doc + R"(, 7]})"), "ceo",
         Invalid::payload, store},
        {"save stale copy", "save", save(R"({"id": "R-REG", "updatedAt": "T0"})"), "ceo", Invalid::payload, store},
        {"save copy without updatedAt", "save", save(R"({"id": "R-REG"})"), "ceo", Invalid::payload, store},
        {"save over a record without updatedAt", "save", save(R"({"id": "R-NOAT", "updatedAt": ""})"), "ceo",
         Invalid::payload, store},
        {"save amount below the settled sum", "save", save(R"({"id": "R-AUTH", "updatedAt": "T1",
         "reference": "F-2", "amount": 399.99})"), "cofounder", Invalid::payload, store},
        {"save with a bad document", "save", save(R"({"documents": [{"name": "a", "data": "data:,A"}]})"), "ceo",
         Invalid::payload, store},
        {"save over unreadable history", "save", save(R"({"id": "R-BADHIST", "updatedAt": "T1"})"), "ceo",
         Invalid::payload, store},
        {"save over unreadable records", "save", save(), "ceo", Invalid::payload, R"({"records": [1]})"},

        {"step of an unknown record", "reject", R"({"id": "R-NONE", "note": "x"})", "cofounder", Invalid::payload,
         store},
        {"step without note", "reject", R"({"id": "R-REG", "note": " "})", "cofounder", Invalid::payload, store},
        {"step over unreadable history", "contest", R"({"id": "R-BADHIST", "note": "x"})", "nivera",
         Invalid::payload, store},

        {"verify by ceo", "verify", verify(), "ceo", Invalid::evidence, store},
        {"verify by the reader", "verify", verify(), "ardessa", Invalid::evidence, store},
        {"verify without a confirmation", "verify", verify(R"({"advancesChecked": null})"), "nivera",
         Invalid::evidence, store},
        {"verify confirmation as text", "verify", verify(R"({"contractChecked": "true"})"), "nivera",
         Invalid::evidence, store},
        {"verify confirmation as one", "verify", verify(R"({"documentsChecked": 1})"), "nivera", Invalid::evidence,
         store},
        {"verify a record without documents", "verify", verify(R"({"id": "R-NODOC"})"), "nivera",
         Invalid::evidence, store},

        {"approve by nivera", "approve", R"({"id": "R-VER", "note": "x"})", "nivera", Invalid::permission, store},
        {"approve a receivable", "approve", R"({"id": "R-RECV", "note": "x"})", "cofounder", Invalid::permission,
         store},
        {"approve without verification", "approve", R"({"id": "R-VERNULL", "note": "x"})", "cofounder",
         Invalid::permission, store},
        {"approve a registered record", "approve", R"({"id": "R-REG", "note": "x"})", "cofounder",
         Invalid::permission, store},
        {"reject by nivera", "reject", R"({"id": "R-REG", "note": "x"})", "nivera", Invalid::permission, store},
        {"contest by ceo", "contest", R"({"id": "R-REG", "note": "x"})", "ceo", Invalid::permission, store},
        {"contest by the reader", "contest", R"({"id": "R-REG", "note": "x"})", "ardessa", Invalid::permission,
         store},

        {"settle by cofounder", "settle", settle(), "cofounder", Invalid::permission, store},
        {"settle a payable not authorized", "settle", settle(R"({"id": "R-VER", "amount": 1})"), "nivera",
         Invalid::permission, store},
        {"settle without amount", "settle", settle(R"({"amount": null})"), "nivera", Invalid::permission, store},
        {"settle amount zero", "settle", settle(R"({"amount": 0})"), "nivera", Invalid::permission, store},
        {"settle amount as text", "settle", settle(R"({"amount": "600"})"), "nivera", Invalid::permission, store},
        {"settle above the open sum", "settle", settle(R"({"amount": 600.01})"), "nivera", Invalid::permission,
         store},
        {"settle date not a day", "settle", settle(R"({"date": "2024-13-01"})"), "nivera", Invalid::permission,
         store},
        {"settle reference blank", "settle", settle(R"({"reference": " "})"), "nivera", Invalid::permission, store},
        {"settle with a bad document", "settle", settle(R"({"documents": [{"name": "", "data": "data:,"}]})"),
         "nivera", Invalid::payload, store},
        {"settle without documents", "settle", settle(R"({"documents": null})"), "nivera", Invalid::evidence, store},
        {"settle with documents that are no list", "settle", settle(R"({"documents": "factura.pdf"})"), "nivera",
         Invalid::payload, store},
        {"settle with one stray document", "settle", settle(R"({"documents": [)" + doc + R"(, "x"]})"), "nivera",
         Invalid::payload, store},
        {"settle part of a cent", "settle", settle(R"({"amount": 100.005})"), "nivera", Invalid::payload, store},
        {"settle a thousandth", "settle", settle(R"({"amount": 0.001})"), "nivera", Invalid::payload, store},
        {"settle over unreadable settlements", "settle", settle(R"({"id": "R-BADSET", "amount": 1})"), "nivera",
         Invalid::payload, store},

        {"report by ceo", "report", R"({"note": "martie"})", "ceo", Invalid::permission, store},
        {"report without note", "report", R"({"note": "\t"})", "nivera", Invalid::permission, store},
        {"report over unreadable reports", "report", R"({"note": "martie"})", "nivera", Invalid::payload,
         R"({"reports": "x"})"},
        {"report over unreadable records", "report", R"({"note": "martie"})", "nivera", Invalid::payload,
         R"({"records": {"id": "R"}})"},
    };
    // EXPECT and not ASSERT, so one failing row does not hide the ones after it; the label tells
    // which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// The store starts without records and without updatedAt, so this also covers the very first save,
// which has to create both while keeping the foreign key "other".
TEST(Finance, SaveRegistersANewRecord)
{
    // An id that matches no record is not taken over.
    json::object next = run("save", save(R"({"id": "MINE", "note": " avans ", "documents": [
        {"name": ")" + std::string(500, 'n') + R"(", "data": "data:,AAAA", "size": 3}]})"), R"({"other": 1})",
                            "nivera");
    // Texts are stored trimmed: " Dedeman " becomes "Dedeman" and " avans " becomes "avans".
    // Nothing existed before, so the history entry carries an empty previousDue and a
    // previousAmount of 0. The document is kept with its extra size key and its name of 500
    // characters.
    EXPECT_TRUE(sameJson(next, R"({
        "other": 1,
        "records": [{
            "id": "ID-1", "type": "payable", "partner": "Dedeman", "company": "ZEL Build", "project": "Vila",
            "reference": "F-9", "amount": 250.5, "currency": "EUR", "due": "2024-05-01", "settled": 0,
            "status": "registered", "updatedAt": "2024-03-10T09:15:30Z", "note": "avans",
            "documents": [{"name": ")" + std::string(500, 'n') + R"(", "data": "data:,AAAA", "size": 3}],
            "approval": null, "verification": null, "settlements": [],
            "history": [{"action": "saved", "actorId": "nivera", "actorName": "Ana Pop",
                         "timestamp": "2024-03-10T09:15:30Z", "previousDue": "", "previousAmount": 0}]}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The reader sees a record that another account has just saved.
    EXPECT_EQ(zel::test::viewed(filtered, next, "ardessa")["records"].get_array().size(), 1u);
}

// The counterpart of the duplicate row in the ladder. There only the reference is patched to F-1,
// which makes type, company, trimmed partner and reference all equal to R-REG. Here one of these
// differs, or the record found is the one being edited.
TEST(Finance, DuplicatesAreTypeCompanyPartnerAndReference)
{
    // The same texts as R-REG in a receivable, or under another reference, may coexist with it.
    for (std::string_view patch : {R"({"reference": "F-1", "type": "receivable"})", R"({"reference": "F-1 bis"})"})
        EXPECT_EQ(refusal("save", save(patch), kStore, "ceo"), std::nullopt) << patch;
    // A record is no duplicate of itself.
    EXPECT_EQ(refusal("save", save(R"({"id": "R-REG", "updatedAt": "T1", "reference": " F-1 "})"), kStore, "ceo"),
              std::nullopt);
}

// The amount drops from 1000 to 400, exactly what is already settled and so the lowest amount an
// edit may set. Even with nothing left to pay, the record goes back to registered and not to
// settled.
TEST(Finance, EditStartsTheReviewAgainAndKeepsThePayments)
{
    // The updatedAt must repeat the stored "T1"; it proves that the edit was made on the current
    // copy. Without it, or with an older value, the save is refused.
    json::object next = run("save", save(R"({"id": "R-AUTH", "updatedAt": "T1", "partner": "Arabesque",
        "reference": "F-2", "amount": 400, "due": "2024-06-01"})"), kStore, "cofounder");
    // The record is rebuilt from the payload: "custom" disappears and the old note "vechi" becomes
    // empty because the payload has none. What carries over is settled, settlements and the
    // history, to which an entry with the old due day and the old amount is added. Both approval
    // and verification are cleared.
    EXPECT_TRUE(sameJson(record(next, "R-AUTH"), R"({
        "id": "R-AUTH", "type": "payable", "partner": "Arabesque", "company": "ZEL Build", "project": "Vila",
        "reference": "F-2", "amount": 400, "currency": "EUR", "due": "2024-06-01", "settled": 400,
        "status": "registered", "updatedAt": "2024-03-10T09:15:30Z", "note": "", "documents": [],
        "approval": null, "verification": null, "settlements": [{"amount": 400}],
        "history": [{"action": "saved"},
                    {"action": "saved", "actorId": "cofounder", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previousDue": "2024-03-01", "previousAmount": 1000}]})"));
    // The record keeps its place and the store its own keys.
    EXPECT_EQ(next["records"].get_array()[4].at("id"), json::value("R-AUTH"));
    // kStore holds nine records, so the edit replaced one and did not append a second.
    EXPECT_EQ(next["records"].get_array().size(), 9u);
    EXPECT_TRUE(sameJson(next["other"], R"({"kept": true})"));
}

// Follows one payable through its required order, each step working on the store the last one
// returned: verify writes the verification that approve insists on, and approve gives the status
// authorized that settle needs for a payable.
TEST(Finance, PayableReviewedApprovedAndPaidInParts)
{
    json::object store = run("verify", verify(), kStore, "nivera");
    store = run("approve", object(R"({"id": "R-REG", "note": "aprob"})"), store, "cofounder");
    // 600 of 1000 leaves 400 open. The status has to stay authorized after a part payment, or the
    // second payment would be refused.
    store = run("settle", object(settle(R"({"id": "R-REG", "amount": 600})")), store, "nivera");
    EXPECT_EQ(record(store, "R-REG").at("status"), json::value("authorized"));
    // Half a unit above the 400 still open. The check runs on a serialized copy, so the store goes
    // on unchanged to the next step.
    EXPECT_EQ(refusal("settle", settle(R"({"id": "R-REG", "amount": 400.5})"), *json::serialize(store), "nivera"),
              Invalid::permission);
    // The clock is moved a day on to tell two dates apart: the settlement's date comes from the
    // payload, its timestamp and the record's updatedAt from the context.
    store = run("settle", object(settle(R"({"id": "R-REG", "amount": 400, "date": "2024-03-11"})")), store,
                "nivera", test::context(test::at(2024, 3, 11)));
    // The note of a step goes to its history entry, and for verify and approve also into their own
    // object. It does not reach the settlement or the record's own note, which stays empty.
    // Payment documents stay with their settlement and are not added to the record's list.
    EXPECT_TRUE(sameJson(record(store, "R-REG"), R"({
        "id": "R-REG", "type": "payable", "partner": "Dedeman", "company": "ZEL Build", "project": "Vila",
        "reference": "F-1", "amount": 1000, "currency": "RON", "due": "2024-04-01", "settled": 1000,
        "status": "settled", "updatedAt": "2024-03-11T09:15:30Z", "note": "",
        "approval": {"actorId": "cofounder", "actorName": "Ana Pop", "note": "aprob",
                     "timestamp": "2024-03-10T09:15:30Z"},
        "verification": {"actorId": "nivera", "actorName": "Ana Pop", "note": "ok",
                         "timestamp": "2024-03-10T09:15:30Z"},
        "documents": [{"name": "factura.pdf", "data": "data:application/pdf;base64,AAAA"}],
        "settlements": [
            {"amount": 600, "date": "2024-03-10", "reference": "OP-7",
             "documents": [{"name": "factura.pdf", "data": "data:application/pdf;base64,AAAA"}],
             "actorId": "nivera", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"},
            {"amount": 400, "date": "2024-03-11", "reference": "OP-7",
             "documents": [{"name": "factura.pdf", "data": "data:application/pdf;base64,AAAA"}],
             "actorId": "nivera", "actorName": "Ana Pop", "timestamp": "2024-03-11T09:15:30Z"}],
        "history": [
            {"action": "verify", "actorId": "nivera", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "ok"},
            {"action": "approve", "actorId": "cofounder", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "aprob"},
            {"action": "settle", "actorId": "nivera", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "plata"},
            {"action": "settle", "actorId": "nivera", "actorName": "Ana Pop",
             "timestamp": "2024-03-11T09:15:30Z", "note": "plata"}]})"));
    // The store's own updatedAt follows the latest action, as the record's does.
    EXPECT_EQ(store["updatedAt"], json::value("2024-03-11T09:15:30Z"));
}

// Both steps withdraw the approval but leave the verification object in place. What blocks payment
// afterwards is the lost authorized status, although the 600 being paid is still open.
TEST(Finance, RejectAndContestClearTheApproval)
{
    // The cofounder may do both steps and nivera may only contest; the ladder holds the opposite
    // case, a reject by nivera.
    for (auto [action, actor, status] : {std::tuple{"reject", "cofounder", "rejected"},
                                         std::tuple{"contest", "nivera", "contested"},
                                         std::tuple{"contest", "cofounder", "contested"}}) {
        json::object store = run(action, R"({"id": "R-AUTH", "note": "neclar"})", kStore, actor);
        // Refers into store, which is left alone until the end of the round; the settle attempt
        // below works on a serialized copy.
        const json::object& changed = record(store, "R-AUTH");
        EXPECT_EQ(changed.at("status"), json::value(status)) << action;
        EXPECT_TRUE(changed.at("approval").is_null()) << action;
        EXPECT_TRUE(changed.at("verification").is_object()) << action;
        // R-AUTH starts with one history entry, so two means that the step was appended and the
        // old entry kept.
        EXPECT_EQ(changed.at("history").get_array().size(), 2u) << action;
        // A payable must be approved again before it is paid.
        EXPECT_EQ(refusal("settle", settle(), *json::serialize(store), "nivera"), Invalid::permission) << action;
    }
}

// Receivables skip verification and approval: R-RECV is contested and still takes a payment, while
// a payable in that status is refused.
TEST(Finance, ReceivableIsSettledInAnyStatus)
{
    // R-RECV has neither a settled sum nor a settlements list. Missing ones count as 0 and as
    // empty, so the full 500 is open and one payment closes the record.
    json::object store = run("settle", settle(R"({"id": "R-RECV", "amount": 500})"), kStore, "nivera");
    EXPECT_EQ(record(store, "R-RECV").at("status"), json::value("settled"));
    EXPECT_TRUE(sameJson(record(store, "R-RECV").at("settled"), "500"));
    // A stored amount that is no number leaves nothing open to pay.
    EXPECT_EQ(refusal("settle", settle(R"({"id": "R-NOAT", "amount": 1})"),
                      R"({"records": [{"id": "R-NOAT", "type": "receivable", "amount": "500"}]})", "nivera"),
              Invalid::permission);
}

TEST(Finance, PaymentsInDecimalPartsCloseTheRecord)
{
    // In binary 0.1 + 0.2 is 0.30000000000000004 (above the amount) and 10.01 + 0.04 is 10.049999999999999
    // (below it); either way the second payment pays the record in full.
    for (auto [amount, first, second] : {std::tuple{"0.3", "0.1", "0.2"}, std::tuple{"10.05", "10.01", "0.04"}}) {
        // The amounts are kept as text and pasted into the JSON, so the store, the payments and
        // the expected sum are all parsed from the same decimal spelling and no rounding is added
        // by the test itself.
        json::object store = object(std::string(R"({"records": [{"id": "R", "type": "receivable", "amount": )") +
                                    amount + R"(, "settled": 0, "status": "verified"}]})");
        store = run("settle", object(settle(std::string(R"({"id": "R", "amount": )") + first + "}")), store,
                    "nivera");
        // After the first part the record must keep its earlier status; for 10.05 only 0.04 is
        // missing at this point.
        EXPECT_EQ(record(store, "R").at("status"), json::value("verified")) << amount;
        store = run("settle", object(settle(std::string(R"({"id": "R", "amount": )") + second + "}")), store,
                    "nivera");
        EXPECT_EQ(record(store, "R").at("status"), json::value("settled")) << amount;
        // The stored sum must be the plain decimal, 0.3 or 10.05, and not the result of adding the
        // two parts in binary.
        EXPECT_TRUE(sameJson(record(store, "R").at("settled"), amount)) << amount;
        // One cent is the smallest payment there is, so its refusal shows that nothing at all is
        // left open.
        EXPECT_EQ(refusal("settle", settle(R"({"id": "R", "amount": 0.01})"), *json::serialize(store), "nivera"),
                  Invalid::permission)
            << amount;
    }
}

TEST(Finance, MoneyIsCountedInWholeCents)
{
    // 0.1 and then 0.2 leave exactly 0.3 settled (not 0.30000000000000004), so the amount may be set to 0.3
    // and the record is then paid in full.
    const std::string_view saved = R"({"records": [{"id": "R", "type": "receivable", "partner": "P",
        "company": "C", "project": "X", "reference": "F", "amount": 0.5, "currency": "RON", "due": "2024-04-01",
        "settled": 0, "status": "verified", "updatedAt": "T1"}]})";
    // The amount is 0.5, so 0.1 and 0.2 are both part payments and the sum is not simply set to
    // the amount on closing. This exposes the stored sum itself.
    json::object store = run("settle", settle(R"({"id": "R", "amount": 0.1})"), saved, "nivera");
    store = run("settle", object(settle(R"({"id": "R", "amount": 0.2})")), store, "nivera");
    EXPECT_TRUE(sameJson(record(store, "R").at("settled"), "0.3"));
    EXPECT_EQ(record(store, "R").at("status"), json::value("verified"));
    // The updatedAt is the time of the last payment and no longer "T1", because settling stamps
    // the record too. An amount of 0.3 passes only if the settled sum is not above it;
    // 0.30000000000000004 would make this edit fail.
    store = run("save", object(save(R"({"id": "R", "type": "receivable", "partner": "P", "company": "C",
        "project": "X", "reference": "F", "amount": 0.3, "updatedAt": "2024-03-10T09:15:30Z"})")), store, "nivera");
    EXPECT_TRUE(sameJson(record(store, "R").at("amount"), "0.3"));
    EXPECT_EQ(refusal("settle", settle(R"({"id": "R", "amount": 0.01})"), *json::serialize(store), "nivera"),
              Invalid::permission);

    // No tolerance relative to the amount: four units short of five thousand billion is still open.
    store = run("settle", settle(R"({"id": "B", "amount": 4999999999996})"),
                R"({"records": [{"id": "B", "type": "receivable", "amount": 5000000000000, "settled": 0}]})",
                "nivera");
    // The record had no status to begin with, and a part payment adds none. With a tolerance of,
    // say, one part in 10^12, the margin would be 5 here and the missing 4 would wrongly count as
    // paid.
    EXPECT_FALSE(record(store, "B").contains("status"));
    EXPECT_TRUE(sameJson(record(store, "B").at("settled"), "4999999999996"));
    // The exact remainder, 5000000000000 - 4999999999996 = 4, is accepted and closes the record.
    store = run("settle", object(settle(R"({"id": "B", "amount": 4})")), store, "nivera");
    EXPECT_EQ(record(store, "B").at("status"), json::value("settled"));
    EXPECT_TRUE(sameJson(record(store, "B").at("settled"), "5000000000000"));
}

TEST(Finance, ReportKeepsASnapshotOfEveryRecord)
{
    // The store has no records yet: the report gets an empty snapshot, the records list is
    // created, and the earlier report stays in front of the new one.
    json::object store = run("report", R"({"note": " martie "})", R"({"reports": [{"id": "old"}]})", "nivera");
    EXPECT_TRUE(sameJson(store, R"({
        "reports": [{"id": "old"},
                    {"id": "ID-1", "note": "martie", "snapshot": [], "actorId": "nivera", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z"}],
        "records": [], "updatedAt": "2024-03-10T09:15:30Z"})"));

    store = run("report", R"({"note": "aprilie"})", kStore, "nivera");
    // Points into store, so store must not be assigned again while the snapshot is in use.
    const json::array& snapshot = store["reports"].get_array()[0].at("snapshot").get_array();
    // ASSERT because the checks below index the list; with fewer elements they would read past its
    // end.
    ASSERT_EQ(snapshot.size(), 9u);
    // A snapshot line is a summary: the id, the company, the documents and the history of R-AUTH
    // are left out.
    EXPECT_TRUE(sameJson(snapshot[4], R"({"type": "payable", "currency": "EUR", "partner": "Arabesque",
        "due": "2024-03-01", "amount": 1000, "settled": 400, "status": "authorized"})"));
    // R-NOAT has just an id, a type and a company. Texts it lacks are reported as empty and sums
    // as 0, so the lines keep the same keys however sparse the record is.
    EXPECT_TRUE(sameJson(snapshot[8], R"({"type": "payable", "currency": "", "partner": "", "due": "",
        "amount": 0, "settled": 0, "status": ""})"));
    // Reporting only reads the records: none gets a new updatedAt or a history entry.
    EXPECT_TRUE(json::equal(store["records"], object(kStore)["records"]));
}

// Builds records R0, R1 and so on with just an id and an updatedAt. That is enough for an edit of
// R7 to find its record and match "T1", and with no partner or reference none of them is a
// duplicate of kSave.
json::object storeWithRecords(std::size_t count)
{
    json::array records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(json::object{{"id", "R" + std::to_string(i)}, {"updatedAt", "T1"}});
    json::object store;
    store.emplace("records", std::move(records));
    return store;
}

TEST(Finance, AtMostFiveThousandRecords)
{
    // The cap counts the result: 4,999 records plus the new one make exactly 5,000, which is still
    // allowed. The next line starts from 5,000 and is refused.
    EXPECT_EQ(run("save", object(save()), storeWithRecords(4'999), "ceo")["records"].get_array().size(), 5'000u);
    EXPECT_THROW(run("save", object(save()), storeWithRecords(5'000), "ceo"), Invalid);
    // An edit in a full store adds nothing and passes, as does a report.
    EXPECT_NO_THROW(run("save", object(save(R"({"id": "R7", "updatedAt": "T1"})")), storeWithRecords(5'000), "ceo"));
    // The cap concerns new records only, so a full store can still be reported on, with 5,000
    // lines in the snapshot.
    EXPECT_NO_THROW(run("report", object(R"({"note": "x"})"), storeWithRecords(5'000), "nivera"));
}

}  // namespace
}  // namespace zel::Finance
