// Procurement: the view, "save" with its refusal ladder and the necessity rule, the workflow steps, the
// tasks, reports and audit samples, and the frame every action shares.

#include "registers/procurement.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel::Procurement {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::patched;
using test::sameJson;

// The time that the default test::context() must report. Expected timestamps below either compare
// with this constant or spell out the same text inside raw JSON, so moving the fixture's clock
// means changing those literals as well.
constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";

// A new order as the page sends it.
constexpr std::string_view kOrder = R"({
    "type": "order", "amount": 1200, "currency": "RON", "date": "2024-03-05", "project": "Vila Nord",
    "supplier": "Dedeman", "description": "Ciment Portland"})";

// A payment of the stored order O-DRAFT.
constexpr std::string_view kPayment = R"({
    "type": "payment", "amount": 500, "currency": "RON", "date": "2024-03-06", "project": "Vila Nord",
    "supplier": "Dedeman", "description": "Avans", "orderId": "O-DRAFT", "reference": "OP-8"})";

// A store with an editable order, an order whose necessity is approved, an invoice and a confirmed payment;
// every record was last saved at "T1".
constexpr std::string_view kStore = R"({
    "records": [
        {"id": "O-DRAFT", "type": "order", "state": "draft", "amount": 100, "currency": "RON",
         "date": "2024-03-01", "project": "Vila Nord", "supplier": "Dedeman", "description": "Ciment",
         "createdAt": "T0", "updatedAt": "T1"},
        {"id": "O-NEED", "type": "order", "state": "need_approved", "amount": 100, "currency": "RON",
         "date": "2024-03-01", "project": "Vila Nord", "supplier": "Dedeman", "description": "Ciment",
         "necessityNote": "lipsă pe șantier", "stockNote": "stoc zero", "quantity": 5, "stockChecked": true,
         "necessityReview": {"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"},
         "operationalReview": {"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"},
         "createdAt": "T0", "updatedAt": "T1"},
        {"id": "I-1", "type": "invoice", "state": "draft", "amount": 100, "currency": "RON",
         "date": "2024-03-02", "project": "Vila Nord", "supplier": "Dedeman", "description": "Factură",
         "orderId": "O-DRAFT", "reference": "F-100", "updatedAt": "T1"},
        {"id": "P-CONF", "type": "payment", "state": "confirmed", "amount": 500, "currency": "RON",
         "date": "2024-03-06", "project": "Vila Nord", "supplier": "Dedeman", "description": "Avans",
         "orderId": "O-DRAFT", "reference": "OP-7",
         "documents": [{"name": "op.pdf", "data": "data:application/pdf;base64,QUJD", "id": "D9"},
                       {"data": "data:,"}],
         "confirmation": {"actorId": "cofounder", "actorName": "C", "note": "ok", "timestamp": "T1"},
         "custom": "dropped by save", "createdAt": "T0", "updatedAt": "T1", "actorId": "galmin",
         "actorName": "G",
         "history": [{"action": "record_saved", "actorId": "galmin", "actorName": "G", "timestamp": "T0",
                      "previous": {"documents": []}}]}],
    "audits": [], "tasks": [{"id": "T-1"}], "custom": {"kept": true}, "updatedAt": "T1"})";

// Builds the payload of a "save" by laying the patch over a base record and wrapping the result
// under "record", the key the action reads. With the default patch the base goes out as it stands.
// kOrder and kPayment have no id, so they ask for a new record; an edit adds "id" and "updatedAt"
// through the patch.
std::string saveOf(std::string_view base, std::string_view patch = "{}")
{
    json::object payload;
    payload.emplace("record", patched(base, patch));
    // The serialized result is dereferenced without a check, so the helper relies on the patched
    // record being something that JSON text can hold.
    return *json::serialize(payload);
}

// Applies one action to a store given as text and returns the store that results. Both texts are
// parsed anew on each call, so a test can reuse one constant store without one run affecting the
// next. A refusal leaves this function as a thrown Invalid; tests that expect one go through
// refusal() instead.
json::object run(std::string_view action, std::string_view payload, std::string_view store,
                 std::string_view actor = "ceo", registers::RegisterContext context = test::context())
{
    // The display name is fixed here, which is why "Ana Pop" is the actorName in the reviews and
    // history entries these runs write, whatever account acts. Entries with another name come from
    // the stored data.
    return zel::test::applied(apply, object(store),
                              {.action = action, .payload = object(payload), .actor = actor, .name = "Ana Pop",
                               .context = context});
}

// Turns the outcome of run() into a value that tables can compare: the thrown reason, or
// std::nullopt when the action was applied. The resulting store is discarded, so a passing case
// here proves acceptance only, not what was written. The actor has no default, because the right
// to act is part of what these tables test.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, store, actor); });
}

// Looks a record up by id in the "records" list. The result is a reference, so callers keep the
// store in a named variable while they read from it, and copy the record if the store is about to
// be replaced.
const json::object& recordOf(const json::object& store, std::string_view id)
{
    return test::record(store, "records", id);
}

std::string text(std::size_t length, std::string_view unit = "a")
{
    std::string result;
    for (std::size_t i = 0; i < length; ++i)
        result += unit;
    return result;
}

// Three kinds of account read the same store: those that get it whole, the one that gets a reduced
// list of contracts, and those that get nothing. The five records differ in type and in how
// "contractRequired" is given, so that the reduced list has to make the right choice for each.
TEST(Procurement, ViewByAccount)
{
    json::object store = object(R"({
        "records": [
            {"id": "A", "type": "order", "contractRequired": true, "project": "P", "supplier": "S",
             "description": "D", "documents": [], "legalReview": null, "updatedAt": "T1", "amount": 5,
             "history": []},
            {"id": "B", "type": "offset", "contractRequired": true, "apartment": "12"},
            {"id": "C", "type": "order", "contractRequired": "true"},
            {"id": "D", "type": "payment", "contractRequired": true},
            {"id": "E", "type": "order"}],
        "tasks": [], "updatedAt": "T1"})");
    // These four accounts get the store unchanged, including history and amounts. The comparison
    // is on the whole store, so a key dropped or added by the view would fail here.
    for (std::string_view account : {"ceo", "cofounder", "pemo-general", "galmin"}) {
        EXPECT_TRUE(authorized(account));
        EXPECT_TRUE(json::equal(zel::test::viewed(filtered, store, account), store)) << account;
    }
    // Only A and B qualify: C has the text "true" where a Boolean is needed, D is a payment, and E
    // has no flag. Type, amount, apartment and history stay out of the result. A key the record
    // lacks is left out rather than filled with null, which is why B is reduced to its id, while
    // A's stored null for "legalReview" is kept.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "corvela"), R"({"contracts": [
        {"id": "A", "project": "P", "supplier": "S", "description": "D", "documents": [], "legalReview": null,
         "updatedAt": "T1"},
        {"id": "B"}]})"));
    // This account has a view of its own and still does not count as authorized, so authorized()
    // cannot be used to decide whether a view is empty.
    EXPECT_FALSE(authorized("corvela"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "ruvik"), "{}"));
    // Account names are matched with their case, so "CEO" is treated like an unknown account and
    // gets an empty object.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "CEO"), "{}"));
    // An empty store still yields the "contracts" key with an empty list, so the page that reads
    // it need not handle a missing key.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "corvela"), R"({"contracts": []})"));
    // A record list that holds something other than objects gives an empty list here instead of an
    // error. Saving is stricter: the ladder below expects Invalid::payload for such a store.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"records": [1]})"), "corvela"), R"({"contracts": []})"));
}

// The payload tries to set what only the workflow may set: an id, the state "approved", a
// necessity review and a confirmation. The result must show a fresh id, the state "draft", null
// reviews and no confirmation, so that a page cannot approve an order by sending the fields of an
// approved one.
TEST(Procurement, NewOrderIsADraftWithClearedReviews)
{
    // The sent id names no record; keys of the table are copied even when null, others are dropped.
    json::object next = run("save", R"({"record": {
        "type": "order", "amount": 1200, "currency": "RON", "date": "2024-03-05", "project": "Vila Nord",
        "supplier": "Dedeman", "description": "Ciment Portland", "id": "FROM-PAGE", "quantity": 5,
        "unit": "sac", "paymentDays": 30, "note": null, "state": "approved",
        "necessityReview": {"actorId": "x"}, "confirmation": {"actorId": "x"},
        "documents": [{"name": "oferta.pdf", "data": "data:application/pdf;base64,QUJD", "extra": 1}]}})",
                            "{}", "galmin");
    // The whole store is compared, which also fixes what an empty store gains: a record list, an
    // empty "audits" list and "updatedAt", but no "tasks". "initialComparableCost" was not sent
    // and is stored as 0. As there was no earlier record, the history entry's "previous" holds
    // nothing but an empty document list.
    EXPECT_TRUE(sameJson(next, R"({
        "records": [{
            "id": "ID-1", "type": "order", "amount": 1200, "currency": "RON", "date": "2024-03-05",
            "project": "Vila Nord", "supplier": "Dedeman", "description": "Ciment Portland",
            "documents": [{"name": "oferta.pdf", "data": "data:application/pdf;base64,QUJD", "extra": 1}],
            "state": "draft", "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z",
            "actorId": "galmin", "actorName": "Ana Pop", "quantity": 5, "unit": "sac", "paymentDays": 30,
            "note": null, "initialComparableCost": 0, "necessityReview": null, "operationalReview": null,
            "financialReview": null, "legalReview": null,
            "history": [{"action": "record_saved", "actorId": "galmin", "actorName": "Ana Pop",
                         "timestamp": "2024-03-10T09:15:30Z", "previous": {"documents": []}}]}],
        "audits": [], "updatedAt": "2024-03-10T09:15:30Z"})"));
}

// An edit of a confirmed payment has to cancel the confirmation, since what was confirmed is no
// longer what is stored. The old confirmation survives only inside the history entry.
TEST(Procurement, EditOfAConfirmedPaymentReturnsItToDraft)
{
    // "updatedAt" repeats the stored "T1"; without that match the save would be refused as a stale
    // copy. Amount and reference both differ from the stored payment, so the result shows that
    // sent values replace stored ones.
    json::object next = run("save", saveOf(kPayment, R"({"id": "P-CONF", "updatedAt": "T1", "amount": 550,
        "documents": [{"name": "op.pdf", "data": "data:application/pdf;base64,QUJD", "id": "D9"}]})"),
                            kStore);
    // "createdAt" stays "T0", while "custom" and "confirmation" are gone because a save writes the
    // keys it knows and not the old record's others. In "previous", documents keep only name and
    // id, with empty text where the stored document had neither, and the record's own history is
    // left out. Without those two cuts, each save would copy file contents and nested histories
    // again and the record would keep growing.
    EXPECT_TRUE(sameJson(recordOf(next, "P-CONF"), R"({
        "id": "P-CONF", "type": "payment", "amount": 550, "currency": "RON", "date": "2024-03-06",
        "project": "Vila Nord", "supplier": "Dedeman", "description": "Avans",
        "documents": [{"name": "op.pdf", "data": "data:application/pdf;base64,QUJD", "id": "D9"}],
        "state": "draft", "createdAt": "T0", "updatedAt": "2024-03-10T09:15:30Z", "actorId": "ceo",
        "actorName": "Ana Pop", "orderId": "O-DRAFT", "reference": "OP-8",
        "history": [
            {"action": "record_saved", "actorId": "galmin", "actorName": "G", "timestamp": "T0",
             "previous": {"documents": []}},
            {"action": "record_saved", "actorId": "ceo", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z",
             "previous": {"id": "P-CONF", "type": "payment", "state": "confirmed", "amount": 500,
                          "currency": "RON", "date": "2024-03-06", "project": "Vila Nord", "supplier": "Dedeman",
                          "description": "Avans", "orderId": "O-DRAFT", "reference": "OP-7",
                          "documents": [{"name": "op.pdf", "id": "D9"}, {"name": "", "id": ""}],
                          "confirmation": {"actorId": "cofounder", "actorName": "C", "note": "ok",
                                           "timestamp": "T1"},
                          "custom": "dropped by save", "createdAt": "T0", "updatedAt": "T1",
                          "actorId": "galmin", "actorName": "G"}}]})"));
    // The record keeps its place; the other records and the store's own keys stay.
    EXPECT_EQ(next["records"].get_array()[3].at("id"), json::value("P-CONF"));
    EXPECT_EQ(next["records"].get_array().size(), 4u);
    EXPECT_TRUE(sameJson(next["tasks"], R"([{"id": "T-1"}])"));
    EXPECT_TRUE(sameJson(next["custom"], R"({"kept": true})"));
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));
}

// Each row starts from a payload that would be accepted and usually changes one thing, so a
// failure points at one rule. Limits come in pairs: 730 payment days pass and 731 do not; a
// supplier of 150 letters passes and one of 151 does not. Keep that pairing when a limit changes,
// or the table stops proving where the limit lies.
TEST(Procurement, SaveRefusalLadder)
{
    const std::string store(kStore);
    // A bare run of members without braces, for the one row that splices further members behind
    // it. It points at the stored draft order with its current "updatedAt", so the row's document
    // is the only thing wrong with it.
    const std::string edit = R"("id": "O-DRAFT", "updatedAt": "T1")";
    // Its own reference "F-200" is unused, so unpatched it would pass. The rows patch in "F-100",
    // which the stored invoice I-1 of the same supplier has. That is refused for a new invoice and
    // also under an id that names no record, because such an id creates a new one. Saving I-1
    // itself, an invoice of another supplier, or a payment with that reference passes.
    const std::string invoice =
        R"({"type": "invoice", "amount": 10, "currency": "RON", "date": "2024-03-07", "project": "Vila Nord",
            "supplier": "Dedeman", "description": "Factură", "orderId": "O-DRAFT", "reference": "F-200"})";
    // Worth 10 in the linked order's currency, which sets the range for "recovered": 10.01 and -1
    // are refused, and 10, the full value, is accepted.
    const std::string ret =
        R"({"type": "return", "amount": 10, "currency": "RON", "date": "2024-03-07", "project": "Vila Nord",
            "supplier": "Dedeman", "description": "Retur", "orderId": "O-DRAFT", "reference": "R-1"})";
    // Has no "orderId" and is in EUR, unlike the payments and invoices here, which must match the
    // currency, project and supplier of their order. What an offset must bring instead is a
    // nonblank apartment and a nonblank reference; lacking either is a matter of evidence.
    const std::string offset =
        R"({"type": "offset", "amount": 10, "currency": "EUR", "date": "2024-03-07", "project": "Vila Nord",
            "supplier": "Dedeman", "description": "Compensare", "apartment": "A12", "reference": "C-1"})";
    // A draft order whose history is an object instead of a list. The save must refuse it, since
    // adding an entry would mean throwing away what is stored there.
    const std::string lockedHistory =
        R"({"records": [{"id": "O", "type": "order", "state": "draft", "history": {"old": true}}]})";
    // The strings are owned, because many payloads are put together at run time. The label is
    // printed when a row fails, as the payloads are too long to tell rows apart.
    struct Case {
        std::string label;
        std::string payload;
        std::string store;
        std::string actor;
        std::optional<Invalid> expected;
    };
    // Two reasons occur in this table. Invalid::evidence is given for a missing, blank or
    // nonstring reference or apartment; the other refusals are Invalid::payload, even for an
    // account that may not save. Some malformed values are accepted on purpose: documents that are
    // not a list count as none, and payment days or a comparable cost sent as text escape the
    // number checks. 2023-02-29 fails because 2023 is not a leap year.
    const Case cases[] = {
        {"operations head may not save", saveOf(kOrder), store, "pemo-general", Invalid::payload},
        {"legal reviewer may not save", saveOf(kOrder), store, "corvela", Invalid::payload},
        {"no record", "{}", store, "ceo", Invalid::payload},
        {"record not an object", R"({"record": [1]})", store, "ceo", Invalid::payload},
        {"unknown type", saveOf(kOrder, R"({"type": "contract"})"), store, "ceo", Invalid::payload},
        {"type with a blank", saveOf(kOrder, R"({"type": "order "})"), store, "ceo", Invalid::payload},
        {"amount zero", saveOf(kOrder, R"({"amount": 0})"), store, "ceo", Invalid::payload},
        {"amount negative", saveOf(kOrder, R"({"amount": -5})"), store, "ceo", Invalid::payload},
        {"amount as text", saveOf(kOrder, R"({"amount": "5"})"), store, "ceo", Invalid::payload},
        {"amount as Boolean", saveOf(kOrder, R"({"amount": true})"), store, "ceo", Invalid::payload},
        {"currency USD", saveOf(kOrder, R"({"currency": "USD"})"), store, "ceo", Invalid::payload},
        {"no real day", saveOf(kOrder, R"({"date": "2023-02-29"})"), store, "ceo", Invalid::payload},
        {"day without leading zero", saveOf(kOrder, R"({"date": "2024-3-05"})"), store, "ceo", Invalid::payload},
        {"empty project", saveOf(kOrder, R"({"project": ""})"), store, "ceo", Invalid::payload},
        {"project 101", saveOf(kOrder, R"({"project": ")" + text(101) + R"("})"), store, "ceo",
         Invalid::payload},
        {"project 100 accented letters", saveOf(kOrder, R"({"project": ")" + text(100, "a\u0301") + R"("})"),
         store, "ceo", std::nullopt},
        {"project of one blank is kept as sent", saveOf(kOrder, R"({"project": " "})"), store, "ceo",
         std::nullopt},
        {"supplier 151", saveOf(kOrder, R"({"supplier": ")" + text(151) + R"("})"), store, "ceo",
         Invalid::payload},
        {"supplier 150", saveOf(kOrder, R"({"supplier": ")" + text(150) + R"("})"), store, "ceo", std::nullopt},
        {"description 2001", saveOf(kOrder, R"({"description": ")" + text(2001) + R"("})"), store, "ceo",
         Invalid::payload},
        {"description missing", saveOf(kOrder, R"({"description": null})"), store, "ceo", Invalid::payload},

        {"second invoice with a used reference", saveOf(invoice, R"({"reference": "F-100"})"), store, "ceo",
         Invalid::payload},
        {"the same invoice saved again", saveOf(invoice, R"({"id": "I-1", "updatedAt": "T1",
         "reference": "F-100"})"), store, "ceo", std::nullopt},
        {"a used reference of another supplier", saveOf(invoice, R"({"reference": "F-100", "supplier": "Arabesque",
         "orderId": "O-X"})"), R"({"records": [{"id": "I-1", "type": "invoice", "supplier": "Dedeman",
         "reference": "F-100"}, {"id": "O-X", "type": "order", "currency": "RON", "project": "Vila Nord",
         "supplier": "Arabesque"}]})", "ceo", std::nullopt},
        {"a payment may reuse an invoice's reference", saveOf(kPayment, R"({"reference": "F-100"})"), store,
         "ceo", std::nullopt},
        {"a used reference under an unknown id", saveOf(invoice, R"({"id": "I-2", "reference": "F-100"})"), store,
         "ceo", Invalid::payload},

        {"stale copy", saveOf(kOrder, R"({"id": "O-DRAFT", "updatedAt": "T0"})"), store, "ceo",
         Invalid::payload},
        {"copy without updatedAt", saveOf(kOrder, R"({"id": "O-DRAFT"})"), store, "ceo", Invalid::payload},
        {"type changed", saveOf(kPayment, R"({"id": "O-DRAFT", "updatedAt": "T1"})"), store, "ceo",
         Invalid::payload},
        {"bad document", saveOf(kOrder, "{" + edit + R"(, "documents": [{"name": "a", "data": "QUJD"}]})"), store,
         "ceo", Invalid::payload},
        {"document name 201", saveOf(kOrder, R"({"documents": [{"name": ")" + text(201) +
         R"(", "data": "data:,QUJD"}]})"), store, "ceo", Invalid::payload},
        {"documents not a list are none", saveOf(kOrder, R"({"documents": "x"})"), store, "ceo", std::nullopt},

        {"payment without order", saveOf(kPayment, R"({"orderId": null})"), store, "ceo", Invalid::payload},
        {"payment of an unknown order", saveOf(kPayment, R"({"orderId": "O-NONE"})"), store, "ceo",
         Invalid::payload},
        {"payment linked to an invoice", saveOf(kPayment, R"({"orderId": "I-1"})"), store, "ceo",
         Invalid::payload},
        {"payment in another currency", saveOf(kPayment, R"({"currency": "EUR"})"), store, "ceo",
         Invalid::payload},
        {"payment of another project", saveOf(kPayment, R"({"project": "Hotel"})"), store, "ceo",
         Invalid::payload},
        {"payment of another supplier", saveOf(kPayment, R"({"supplier": "Arabesque"})"), store, "ceo",
         Invalid::payload},
        {"payment without reference", saveOf(kPayment, R"({"reference": null})"), store, "ceo",
         Invalid::evidence},
        {"payment with a blank reference", saveOf(kPayment, R"({"reference": " \n"})"), store, "ceo",
         Invalid::evidence},
        {"payment with a numeric reference", saveOf(kPayment, R"({"reference": 7})"), store, "ceo",
         Invalid::evidence},

        {"return recovering more than it is worth", saveOf(ret, R"({"recovered": 10.01})"), store, "ceo",
         Invalid::payload},
        {"return recovering less than nothing", saveOf(ret, R"({"recovered": -1})"), store, "ceo",
         Invalid::payload},
        {"return recovering all", saveOf(ret, R"({"recovered": 10})"), store, "ceo", std::nullopt},

        {"payment days 730", saveOf(kOrder, R"({"paymentDays": 730})"), store, "ceo", std::nullopt},
        {"payment days 731", saveOf(kOrder, R"({"paymentDays": 731})"), store, "ceo", Invalid::payload},
        {"payment days -1", saveOf(kOrder, R"({"paymentDays": -1})"), store, "ceo", Invalid::payload},
        {"payment days 731.0", saveOf(kOrder, R"({"paymentDays": 731.0})"), store, "ceo", Invalid::payload},
        {"payment days as text pass", saveOf(kOrder, R"({"paymentDays": "1000"})"), store, "ceo", std::nullopt},
        {"negative comparable cost", saveOf(kOrder, R"({"initialComparableCost": -0.5})"), store, "ceo",
         Invalid::payload},
        {"comparable cost as text is zero", saveOf(kOrder, R"({"initialComparableCost": "-5"})"), store, "ceo",
         std::nullopt},

        {"offset without apartment", saveOf(offset, R"({"apartment": null})"), store, "ceo", Invalid::evidence},
        {"offset with a blank apartment", saveOf(offset, R"({"apartment": "  "})"), store, "ceo",
         Invalid::evidence},
        {"offset without reference", saveOf(offset, R"({"reference": ""})"), store, "ceo", Invalid::evidence},

        {"records that cannot be read", saveOf(kOrder), R"({"records": [{"id": "A"}, 3]})", "ceo",
         Invalid::payload},
        {"records not a list", saveOf(kOrder), R"({"records": {"id": "A"}})", "ceo", Invalid::payload},
        {"audits that cannot be read", saveOf(kOrder), R"({"audits": "none"})", "ceo", Invalid::payload},
        {"history that cannot be read", saveOf(kOrder, R"({"id": "O"})"), lockedHistory, "ceo",
         Invalid::payload},
    };
    // Comparing optionals covers both directions: a row that expects std::nullopt fails if the
    // save is refused, and a row that expects a reason fails if it is accepted or refused for
    // another reason.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("save", c.payload, c.store, c.actor), c.expected) << c.label;
}

// Only the stored state decides here, not the one sent. An order that is waiting for a decision,
// or has had a final one, cannot be changed underneath the people who decide on it. The refusal is
// Invalid::permission, which sets it apart from faults in the payload.
TEST(Procurement, OrdersAreSavedOnlyBeforeSubmission)
{
    // The last two rows guard the default: a state in the wrong case and a record with no state at
    // all are both refused. An order with an unknown state must therefore count as locked, not as
    // editable.
    const std::pair<std::string, std::optional<Invalid>> cases[] = {
        {R"("state": "draft")", std::nullopt},
        {R"("state": "need_approved")", std::nullopt},
        {R"("state": "need_requested")", Invalid::permission},
        {R"("state": "submitted")", Invalid::permission},
        {R"("state": "operational")", Invalid::permission},
        {R"("state": "approved")", Invalid::permission},
        {R"("state": "delivered")", Invalid::permission},
        {R"("state": "cancelled")", Invalid::permission},
        {R"("state": "Draft")", Invalid::permission},
        {R"("other": 1)", Invalid::permission},
    };
    for (const auto& [state, expected] : cases) {
        // The row's text is spliced in as one member, so it has to be a complete key and value
        // without braces. Stored and sent "updatedAt" are both "T1", which keeps the stale-copy
        // check out of the way and leaves the state as the only reason to refuse.
        std::string store = R"({"records": [{"id": "O", "type": "order", "updatedAt": "T1", )" + state + "}]}";
        EXPECT_EQ(refusal("save", saveOf(kOrder, R"({"id": "O", "updatedAt": "T1"})"), store, "ceo"), expected)
            << state;
    }
}

// The approval covers what is needed and why, not what it costs. A save compares those parts with
// the stored order: if they are equal, the order stays in "need_approved" with its stored review,
// and if one differs, it falls back to "draft" and must be approved again.
TEST(Procurement, NecessityApprovalSurvivesOnlyAnUnchangedNecessity)
{
    // The necessity fields are the same as in the stored O-NEED, while amount and date already
    // differ: 300 against 100, and 9 March against 1 March. The empty patch therefore proves that
    // a change of those two does not cost the approval.
    const std::string sent = R"({"type": "order", "amount": 300, "currency": "RON", "date": "2024-03-09",
        "project": "Vila Nord", "supplier": "Dedeman", "description": "Ciment", "necessityNote": "lipsă pe șantier",
        "stockNote": "stoc zero", "quantity": 5, "stockChecked": true, "id": "O-NEED", "updatedAt": "T1"})";
    // The fields that count are project, description, both notes, quantity and stockChecked.
    // Quantity is compared as a number, so 5.0 equals the stored 5, but the text "5" does not. In
    // the same way "stockChecked" must be the Boolean true. The second row changes amount,
    // supplier and conform together and still keeps the approval.
    const std::pair<std::string, bool> cases[] = {
        {"{}", true},
        {R"({"quantity": 5.0, "amount": 999, "supplier": "Arabesque", "conform": true})", true},
        {R"({"description": "Ciment alb"})", false},
        {R"({"necessityNote": "lipsă"})", false},
        {R"({"stockNote": null})", false},
        {R"({"project": "Hotel"})", false},
        {R"({"quantity": 6})", false},
        {R"({"quantity": "5"})", false},
        {R"({"stockChecked": "true"})", false},
        {R"({"stockChecked": null})", false},
    };
    for (const auto& [patch, kept] : cases) {
        json::object next = run("save", saveOf(sent, patch), kStore);
        const json::object& order = recordOf(next, "O-NEED");
        EXPECT_EQ(order.at("state"), json::value(kept ? "need_approved" : "draft")) << patch;
        // A kept review must be the stored one, word for word, with its first actor and time. A
        // review rewritten in the name of the account that saves would be a false approval.
        EXPECT_TRUE(sameJson(order.at("necessityReview"),
                             kept ? R"({"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"})"
                                  : "null"))
            << patch;
        // The later reviews are cleared whether or not the necessity approval is kept, since they
        // judged the order before this edit. O-NEED is stored with an operational review, so for
        // that one the test sees a real review being removed.
        for (std::string_view review : {"operationalReview", "financialReview", "legalReview"})
            EXPECT_TRUE(order.at(review).is_null()) << patch << " " << review;
    }
    // An order sent back to draft keeps its necessity approval, and so returns to need_approved when saved
    // with the necessity unchanged.
    json::object returned = object(kStore);
    // Index 1 is O-NEED in kStore; a record inserted before it there would break this line. Only
    // the state is changed, so the order is a draft that still has its necessity review, as
    // returnOrder leaves it.
    returned["records"].get_array()[1].get_object()["state"] = "draft";
    json::object next = run("save", saveOf(sent), *json::serialize(returned));
    EXPECT_EQ(recordOf(next, "O-NEED").at("state"), json::value("need_approved"));
}

// Several independent saves, each starting from kStore again. The id generator of the default
// context also starts afresh, which is why the new record is ID-1 in each of them.
TEST(Procurement, SaveWritesTheRulesOfEachType)
{
    // A payload id that names no record makes a new record with a new id.
    json::object next = run("save", saveOf(kOrder, R"({"id": "O-GONE", "updatedAt": "T9"})"), kStore);
    // Four stored records become five, so O-GONE was added and did not replace anything. Its
    // "updatedAt" of "T9" matches no record and does no harm: with nothing stored under the id
    // there is no copy to be stale.
    EXPECT_EQ(next["records"].get_array().size(), 5u);
    EXPECT_EQ(next["records"].get_array().back().at("id"), json::value("ID-1"));

    // A return without "recovered" stores 0; other types copy it as sent.
    next = run("save", saveOf(kPayment, R"({"type": "return", "reference": "R-1"})"), kStore);
    EXPECT_TRUE(sameJson(recordOf(next, "ID-1").at("recovered"), "0"));
    // For a payment neither field has a meaning of its own, so the text "n/a" goes through
    // unchanged. The number rules for "recovered" belong to returns, and the default for
    // "initialComparableCost" is written for orders.
    next = run("save", saveOf(kPayment, R"({"recovered": "n/a", "initialComparableCost": "n/a"})"), kStore);
    EXPECT_TRUE(sameJson(recordOf(next, "ID-1").at("recovered"), R"("n/a")"));
    EXPECT_TRUE(sameJson(recordOf(next, "ID-1").at("initialComparableCost"), R"("n/a")"));
    // The key is absent, not null: review fields are laid out according to the type of the record,
    // and a payment has no necessity to approve.
    EXPECT_FALSE(recordOf(next, "ID-1").contains("necessityReview"));

    // Every saved offset needs a contract and a new legal review.
    next = run("save", saveOf(R"({"type": "offset", "amount": 10, "currency": "EUR", "date": "2024-03-07",
        "project": "Vila Nord", "supplier": "Dedeman", "description": "Compensare", "apartment": "A12",
        "reference": "C-1", "contractRequired": false, "legalReview": {"actorId": "corvela"}})"),
               kStore);
    const json::object& offset = recordOf(next, "ID-1");
    // The payload said false. Storing what was sent would let an offset escape the legal review,
    // so the save overrides it; the sent "legalReview" is dropped for the same reason.
    EXPECT_EQ(offset.at("contractRequired"), json::value(true));
    EXPECT_TRUE(offset.at("legalReview").is_null());
    EXPECT_FALSE(offset.contains("necessityReview"));
    EXPECT_EQ(offset.at("state"), json::value("draft"));
}

// Builds a store of a given size from the smallest records that the limit test needs. Ids run from
// R0 to R(count - 1), and "updatedAt" is set so that one of them can be edited by sending "T1"
// back.
json::object storeWithRecords(std::size_t count)
{
    json::array records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        json::object record;
        record.emplace("id", "R" + std::to_string(i));
        record.emplace("type", "budget");
        record.emplace("updatedAt", "T1");
        records.emplace_back(std::move(record));
    }
    json::object store;
    store.emplace("records", std::move(records));
    return store;
}

// The limit is tested from both sides: the save that brings 4999 records to 5000 is accepted, and
// the next new record is refused. The limit applies to adding, not to saving as such, or a full
// store could no longer be corrected.
TEST(Procurement, AtMostFiveThousandRecords)
{
    const json::object payload = object(saveOf(kOrder));
    // Does the work of run() with objects instead of text, so that stores of thousands of records
    // are not written out and parsed again. The store is taken by value and moved on, as each call
    // builds its own.
    auto save = [](const json::object& payload, json::object store) {
        return zel::test::applied(apply, std::move(store),
                                  {.action = "save", .payload = payload, .actor = "ceo", .name = "A",
                                   .context = zel::test::context()});
    };
    EXPECT_EQ(save(payload, storeWithRecords(4999))["records"]
                  .get_array()
                  .size(),
              5000u);
    // The refusal is caught by hand because refusal() takes its store as text. ADD_FAILURE stands
    // directly after the call: it is reached only if the save did not throw, and without it an
    // accepted record would pass the test silently.
    try {
        save(payload, storeWithRecords(5000));
        ADD_FAILURE() << "the 5001st record was accepted";
    } catch (Invalid reason) {
        EXPECT_EQ(reason, Invalid::payload);
    }
    // An edit in a full store adds nothing and passes.
    json::object budget = object(saveOf(kOrder, R"({"type": "budget", "id": "R7", "updatedAt": "T1"})"));
    // R7 is one of the 5000 generated records, and its "updatedAt" is "T1", so this is a valid
    // edit. The type has to be "budget" as stored, because a save may not change a record's type.
    EXPECT_NO_THROW(save(budget, storeWithRecords(5000)));
}

// A record that meets every condition of every step; each case below changes what its step looks at.
constexpr std::string_view kReady = R"({
    "id": "R", "type": "order", "state": "draft", "amount": 100, "currency": "RON", "date": "2024-03-01",
    "project": "Vila Nord", "supplier": "Dedeman", "description": "Ciment", "stockChecked": true,
    "conform": true, "necessityNote": "lipsă", "stockNote": "zero", "offersCount": 3,
    "documents": [{"name": "oferta.pdf", "data": "data:application/pdf;base64,QUJD", "id": "D1"}],
    "necessityReview": {"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"},
    "operationalReview": {"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"},
    "legalReview": {"actorId": "corvela", "actorName": "L", "note": "da", "timestamp": "T1"},
    "contractRequired": true, "updatedAt": "T1", "history": []})";

// Makes a store whose single record is kReady with the patch applied. As kReady satisfies the
// conditions of the steps apart from state and type, a patch usually names the state the step
// starts from and, for a refusal, the one condition to break.
std::string storeWithReady(std::string_view patch)
{
    json::array records;
    records.emplace_back(patched(kReady, patch));
    json::object store;
    store.emplace("records", std::move(records));
    return *json::serialize(store);
}

// For each step the first rows show it accepted, and the others break one condition at a time: the
// account, the state, the type, a required field or the note. An accepted row beside the refused
// ones matters, because without it a step that refused everything would pass.
TEST(Procurement, WorkflowRefusalLadder)
{
    struct Case {
        std::string action;
        std::string patch;
        std::string actor;
        std::optional<Invalid> expected;
        // Stands last with a default, so rows can leave it out and send "ok". Rows that give it
        // test a blank note, or show that the step does not need one.
        std::string note = "ok";
    };
    const auto evidence = Invalid::evidence;
    const auto permission = Invalid::permission;
    // The reason depends on the step, not on the fault. requestNecessity and submit answer
    // Invalid::evidence for whatever is wrong, even for the wrong account, and accept an empty
    // note. The other steps answer Invalid::permission and need a note that is more than blanks.
    // Submitting takes three offers, as 3 or 3.0, or fewer with a nonblank exception.
    // financialApprove asks for the legal review only when a contract is required.
    const Case cases[] = {
        {"requestNecessity", "{}", "galmin", std::nullopt, ""},
        {"requestNecessity", "{}", "pemo-general", evidence},
        {"requestNecessity", "{}", "corvela", evidence},
        {"requestNecessity", R"({"type": "offset"})", "ceo", evidence},
        {"requestNecessity", R"({"state": "need_requested"})", "ceo", evidence},
        {"requestNecessity", R"({"state": null})", "ceo", evidence},
        {"requestNecessity", R"({"stockChecked": "true"})", "ceo", evidence},
        {"requestNecessity", R"({"stockChecked": null})", "ceo", evidence},
        {"requestNecessity", R"({"necessityNote": " \n"})", "ceo", evidence},
        {"requestNecessity", R"({"stockNote": null})", "ceo", evidence},

        {"approveNecessity", R"({"state": "need_requested"})", "pemo-general", std::nullopt},
        {"approveNecessity", R"({"state": "need_requested"})", "galmin", permission},
        {"approveNecessity", "{}", "pemo-general", permission},
        {"approveNecessity", R"({"state": "need_requested"})", "pemo-general", permission, "  "},

        {"submit", R"({"state": "need_approved"})", "ceo", std::nullopt, ""},
        {"submit", R"({"state": "need_approved", "offersCount": 3.0})", "ceo", std::nullopt},
        {"submit", R"({"state": "need_approved", "offersCount": 2, "exception": "furnizor unic"})", "galmin",
         std::nullopt},
        {"submit", R"({"state": "need_approved"})", "pemo-general", evidence},
        {"submit", "{}", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "type": "budget"})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "necessityReview": null})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "stockChecked": false})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "conform": 1})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "necessityNote": ""})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "offersCount": 2})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "offersCount": "3"})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "offersCount": 2, "exception": " "})", "ceo", evidence},
        {"submit", R"({"state": "need_approved", "documents": []})", "ceo", evidence},

        {"operationalApprove", R"({"state": "submitted"})", "pemo-general", std::nullopt},
        {"operationalApprove", R"({"state": "submitted"})", "cofounder", permission},
        {"operationalApprove", R"({"state": "need_approved"})", "pemo-general", permission},
        {"operationalApprove", R"({"state": "submitted"})", "pemo-general", permission, ""},

        {"returnOrder", R"({"state": "need_requested"})", "pemo-general", std::nullopt},
        {"returnOrder", R"({"state": "submitted"})", "pemo-general", std::nullopt},
        {"returnOrder", R"({"state": "operational"})", "pemo-general", std::nullopt},
        {"returnOrder", R"({"state": "approved"})", "pemo-general", permission},
        {"returnOrder", "{}", "pemo-general", permission},
        {"returnOrder", R"({"state": "submitted"})", "galmin", permission},
        {"returnOrder", R"({"state": "submitted"})", "pemo-general", permission, ""},

        {"financialApprove", R"({"state": "operational"})", "cofounder", std::nullopt},
        {"financialApprove", R"({"state": "operational", "contractRequired": false, "legalReview": null})",
         "cofounder", std::nullopt},
        {"financialApprove", R"({"state": "operational", "legalReview": null})", "cofounder", permission},
        {"financialApprove", R"({"state": "operational", "operationalReview": null})", "cofounder", permission},
        {"financialApprove", R"({"state": "submitted"})", "cofounder", permission},
        {"financialApprove", R"({"state": "operational"})", "ceo", permission},
        {"financialApprove", R"({"state": "operational"})", "cofounder", permission, ""},

        {"legalReview", R"({"state": "delivered", "type": "offset"})", "corvela", std::nullopt},
        {"legalReview", R"({"contractRequired": "yes"})", "corvela", permission},
        {"legalReview", R"({"documents": []})", "corvela", permission},
        {"legalReview", R"({"documents": null})", "corvela", permission},
        {"legalReview", "{}", "corvela", permission, "\n"},
        {"legalReview", "{}", "cofounder", permission},

        {"confirmOffset", R"({"type": "offset"})", "cofounder", std::nullopt},
        {"confirmOffset", R"({"type": "offset", "state": "confirmed"})", "cofounder", std::nullopt},
        {"confirmOffset", R"({"type": "offset", "legalReview": null})", "cofounder", permission},
        {"confirmOffset", R"({"type": "offset", "documents": []})", "cofounder", permission},
        {"confirmOffset", "{}", "cofounder", permission},
        {"confirmOffset", R"({"type": "offset"})", "ceo", permission},
        {"confirmOffset", R"({"type": "offset"})", "cofounder", permission, ""},

        {"cancelOrder", "{}", "galmin", std::nullopt},
        {"cancelOrder", R"({"state": "approved"})", "ceo", std::nullopt},
        {"cancelOrder", R"({"state": "cancelled"})", "cofounder", std::nullopt},
        {"cancelOrder", R"({"state": null})", "ceo", std::nullopt},
        {"cancelOrder", R"({"state": 7})", "ceo", std::nullopt},
        {"cancelOrder", R"({"state": "delivered"})", "ceo", permission},
        {"cancelOrder", R"({"type": "offset"})", "ceo", permission},
        {"cancelOrder", "{}", "pemo-general", permission},
        {"cancelOrder", "{}", "ceo", permission, ""},

        {"confirmDelivery", R"({"state": "approved"})", "galmin", std::nullopt},
        {"confirmDelivery", R"({"state": "approved"})", "pemo-general", std::nullopt},
        {"confirmDelivery", R"({"state": "approved"})", "ceo", permission},
        {"confirmDelivery", R"({"state": "operational"})", "galmin", permission},
        {"confirmDelivery", R"({"state": "approved"})", "galmin", permission, ""},

        {"confirmRecord", R"({"type": "payment"})", "cofounder", std::nullopt},
        {"confirmRecord", R"({"type": "budget", "state": "confirmed"})", "cofounder", std::nullopt},
        {"confirmRecord", R"({"type": "invoice"})", "cofounder", permission},
        {"confirmRecord", R"({"type": "payment", "documents": []})", "cofounder", permission},
        {"confirmRecord", R"({"type": "payment"})", "galmin", permission},
        {"confirmRecord", R"({"type": "payment"})", "cofounder", permission, ""},

        // A stored history that cannot be read is never replaced.
        {"cancelOrder", R"({"history": [1]})", "ceo", Invalid::payload},
    };
    for (const Case& c : cases) {
        json::object payload;
        payload.emplace("id", "R");
        // The note goes in as a value and not as spliced text, so that the serializer escapes the
        // line break in rows such as "\n". Pasted into JSON text, it would make the payload
        // unreadable instead of blank.
        payload.emplace("note", c.note);
        EXPECT_EQ(refusal(c.action, *json::serialize(payload), storeWithReady(c.patch), c.actor), c.expected)
            << c.action << " " << c.patch << " by " << c.actor << " note '" << c.note << "'";
    }
}

// Checks the order of the tests inside apply: first the action name, then the record, then the
// right to act. The order shows because the reasons differ.
TEST(Procurement, StepsFindTheirRecordFirst)
{
    const std::string store = storeWithReady("{}");
    // The account "ruvik" may not cancel, and the record does not exist. Invalid::payload proves
    // that the lookup comes first; with the rights checked first this would be
    // Invalid::permission.
    EXPECT_EQ(refusal("cancelOrder", R"({"id": "X", "note": "n"})", store, "ruvik"), Invalid::payload);
    // Ids are compared with their case, so "r" does not find "R". Blanks around the id are
    // trimmed, though, as the " R\n" case shows. taskSave differs here: its ladder expects " T1"
    // to be refused.
    EXPECT_EQ(refusal("cancelOrder", R"({"id": "r", "note": "n"})", store, "ceo"), Invalid::payload);
    EXPECT_EQ(refusal("cancelOrder", R"({"note": "n"})", store, "ceo"), Invalid::payload);
    EXPECT_EQ(refusal("cancelOrder", R"({"id": " R\n", "note": "n"})", store, "ceo"), std::nullopt);
    // Action names are exact; unknown ones are payload, before any right.
    EXPECT_EQ(refusal("CancelOrder", R"({"id": "R", "note": "n"})", store, "ceo"), Invalid::payload);
    EXPECT_EQ(refusal("delete", "{}", store, "ruvik"), Invalid::payload);
}

// Compares the complete store after one step, so it also shows what a step leaves alone: the
// audits, the unknown key "custom", and the record's documents with their data.
TEST(Procurement, StepWritesItsReviewAndHistory)
{
    json::object next = run("approveNecessity", R"({"id": " R ", "note": "  necesar confirmat \n"})", R"({
        "records": [{"id": "R", "type": "order", "state": "need_requested",
                     "documents": [{"name": "a.pdf", "data": "data:,QUJD", "id": "D1"}], "updatedAt": "T1",
                     "history": [{"action": "requestNecessity", "actorId": "galmin", "actorName": "G",
                                  "timestamp": "T1", "previous": {"documents": []}}]}],
        "audits": [{"id": "A"}], "custom": 1})",
                            "pemo-general");
    // The note is stored without the blanks and line break around it. The new history entry is
    // added behind the existing one, and its "previous" shows the state before the step, with the
    // document's data removed. The record and the store both get the new "updatedAt". No "tasks"
    // key appears, since the store had none.
    EXPECT_TRUE(sameJson(next, R"({
        "records": [{
            "id": "R", "type": "order", "state": "need_approved",
            "documents": [{"name": "a.pdf", "data": "data:,QUJD", "id": "D1"}],
            "updatedAt": "2024-03-10T09:15:30Z",
            "necessityReview": {"actorId": "pemo-general", "actorName": "Ana Pop", "note": "necesar confirmat",
                                "timestamp": "2024-03-10T09:15:30Z"},
            "history": [
                {"action": "requestNecessity", "actorId": "galmin", "actorName": "G", "timestamp": "T1",
                 "previous": {"documents": []}},
                {"action": "approveNecessity", "actorId": "pemo-general", "actorName": "Ana Pop",
                 "timestamp": "2024-03-10T09:15:30Z",
                 "previous": {"id": "R", "type": "order", "state": "need_requested",
                              "documents": [{"name": "a.pdf", "id": "D1"}], "updatedAt": "T1"}}]}],
        "audits": [{"id": "A"}], "custom": 1, "updatedAt": "2024-03-10T09:15:30Z"})"));
}

// The counterpart of the refusal ladder: one accepted run for each step, with the full record
// compared afterwards. The expected record is computed from kReady, the row's patch and the keys
// the step sets, so a step that touched another key would fail.
TEST(Procurement, StepChanges)
{
    struct Case {
        std::string action;
        std::string patch;
        std::string actor;
        std::string changed;  // the keys the step sets, as they must read afterwards
        std::vector<std::string> removed = {};
    };
    // A review as a step writes it, with "%" where the account goes. The note reads "motiv"
    // although " motiv " is sent, so the comparison also proves that it is trimmed.
    const std::string review = R"({"actorId": "%", "actorName": "Ana Pop", "note": "motiv",
                                   "timestamp": "2024-03-10T09:15:30Z"})";
    // Fills in a fresh copy of the template on each call; replacing in the template itself would
    // leave no "%" for the second account. The first "%" found is the one replaced, so the
    // template must not contain another before it.
    auto reviewBy = [&](std::string_view actor) {
        std::string text = review;
        text.replace(text.find('%'), 1, actor);
        return text;
    };
    // Some results are easy to get wrong. Returning an order clears the operational and financial
    // reviews but keeps the necessity review, on which the next save depends. A legal review
    // leaves the state as it is. Cancelling or confirming a second time replaces the earlier
    // reason or confirmation. "deliveryConfirmation" has no "actorName", unlike the reviews.
    const Case cases[] = {
        {"requestNecessity", "{}", "galmin", R"({"state": "need_requested"})"},
        {"submit", R"({"state": "need_approved"})", "ceo", R"({"state": "submitted"})"},
        {"operationalApprove", R"({"state": "submitted", "operationalReview": null})", "pemo-general",
         R"({"state": "operational", "operationalReview": )" + reviewBy("pemo-general") + "}"},
        {"returnOrder", R"({"state": "submitted", "financialReview": {"actorId": "x"}})", "pemo-general",
         R"({"state": "draft", "returnReason": "motiv", "operationalReview": null, "financialReview": null,
             "necessityReview": {"actorId": "pemo-general", "actorName": "P", "note": "da", "timestamp": "T1"}})"},
        {"financialApprove", R"({"state": "operational"})", "cofounder",
         R"({"state": "approved", "financialReview": )" + reviewBy("cofounder") + "}"},
        {"legalReview", R"({"state": "submitted"})", "corvela",
         R"({"state": "submitted", "legalReview": )" + reviewBy("corvela") + "}"},
        {"confirmOffset", R"({"type": "offset"})", "cofounder",
         R"({"state": "confirmed", "confirmation": )" + reviewBy("cofounder") + "}"},
        {"cancelOrder", R"({"state": "cancelled", "cancelReason": "vechi"})", "galmin",
         R"({"state": "cancelled", "cancelReason": "motiv"})"},
        {"confirmDelivery", R"({"state": "approved"})", "pemo-general",
         R"({"state": "delivered", "deliveryConfirmation": {"actorId": "pemo-general", "note": "motiv",
             "timestamp": "2024-03-10T09:15:30Z"}})"},
        {"confirmRecord", R"({"type": "payment", "state": "confirmed", "confirmation": {"actorId": "old"}})",
         "cofounder", R"({"state": "confirmed", "confirmation": )" + reviewBy("cofounder") + "}"},
    };
    for (const Case& c : cases) {
        json::object next = run(c.action, R"({"id": "R", "note": " motiv "})", storeWithReady(c.patch), c.actor);
        const json::object& record = recordOf(next, "R");
        json::object before = patched(kReady, c.patch);
        json::object expected = before;
        // Overwrites or adds the keys of this row on top of the old record. Keys that are not
        // named must keep their old value, which the comparison of the whole record below
        // enforces.
        for (const auto& [key, value] : object(c.changed))
            expected[key] = value;
        expected["updatedAt"] = kStamp;
        // One history entry named after the step, holding the record as it was.
        json::object previous = before;
        // The snapshot is taken from the record before the step, less its history. The documents
        // are then rewritten with name and id alone, because a snapshot does not repeat the file
        // contents.
        previous.erase("history");
        previous["documents"] = json::array{json::object{{"name", "oferta.pdf"}, {"id", "D1"}}};
        json::object entry{{"action", c.action}, {"actorId", c.actor}, {"actorName", "Ana Pop"},
                           {"timestamp", kStamp}, {"previous", previous}};
        // kReady starts with an empty history, so the step's entry is the whole list. A step that
        // wrote two entries, or none, fails here.
        expected["history"] = json::array{entry};
        EXPECT_TRUE(sameJson(record, *json::serialize(expected))) << c.action;
    }
}

// Runs the steps in their real order on one store, where the other tests set up each state by
// hand. It shows that what one step writes is enough for the next one to accept.
TEST(Procurement, AnOrderFromDraftToDelivery)
{
    // One payload serves every step, because the order is the first record created in its store
    // and so gets the id ID-1. Steps that need no note simply receive one.
    const std::string_view note = R"({"id": "ID-1", "note": "ok"})";
    json::object store = run("save", saveOf(kOrder, R"({"necessityNote": "lipsă", "stockNote": "zero",
        "quantity": 5, "stockChecked": true, "conform": true, "offersCount": 3, "contractRequired": true,
        "documents": [{"name": "oferta.pdf", "data": "data:,QUJD"}]})"), "{}", "galmin");
    // Carries the store from step to step by writing it out and reading it back, as if it had been
    // stored in between. The lambda returns a copy of the state, not a reference, so the value
    // stays valid when the next step replaces the store.
    auto step = [&](std::string_view action, std::string_view actor, std::string_view payload) {
        store = run(action, payload, *json::serialize(store), actor);
        return recordOf(store, "ID-1").at("state");
    };
    EXPECT_EQ(step("requestNecessity", "galmin", note), json::value("need_requested"));
    EXPECT_EQ(step("approveNecessity", "pemo-general", note), json::value("need_approved"));
    // A save that leaves the necessity as it was keeps the approval.
    json::object saved = recordOf(store, "ID-1");
    saved["amount"] = 1300;
    json::object payload;
    // The whole stored record is sent back, reviews and history included, as a page that had
    // loaded it would do. It brings along the current "updatedAt", which the save requires, and
    // the unchanged necessity fields that keep the approval.
    payload.emplace("record", saved);
    EXPECT_EQ(step("save", "ceo", *json::serialize(payload)), json::value("need_approved"));
    EXPECT_EQ(step("submit", "galmin", note), json::value("submitted"));
    EXPECT_EQ(step("operationalApprove", "pemo-general", note), json::value("operational"));
    // The order was saved with "contractRequired" true and has no legal review yet, so the
    // financial approval must wait. The refused attempt works on a serialized copy and leaves
    // "store" as it was for the next step.
    EXPECT_EQ(refusal("financialApprove", note, *json::serialize(store), "cofounder"), Invalid::permission);
    EXPECT_EQ(step("legalReview", "corvela", note), json::value("operational"));
    EXPECT_EQ(step("financialApprove", "cofounder", note), json::value("approved"));
    EXPECT_EQ(step("confirmDelivery", "galmin", note), json::value("delivered"));
    EXPECT_EQ(refusal("cancelOrder", note, *json::serialize(store), "ceo"), Invalid::permission);
    // The same payload that was accepted before is now refused because of the state. Since the
    // test clock stands still, its "updatedAt" still equals the stored one, so this is not the
    // stale-copy refusal, which would be Invalid::payload.
    EXPECT_EQ(refusal("save", *json::serialize(payload), *json::serialize(store), "ceo"), Invalid::permission);

    // Nine changes give nine entries, in the order they were made. The three refused attempts
    // leave no trace. Workflow steps are logged under their action name, but a save is logged as
    // "record_saved".
    std::vector<std::string> actions;
    for (const json::value& entry : recordOf(store, "ID-1").at("history").get_array())
        actions.emplace_back(entry.at("action").get_string());
    EXPECT_EQ(actions, (std::vector<std::string>{"record_saved", "requestNecessity", "approveNecessity",
                                                 "record_saved", "submit", "operationalApprove", "legalReview",
                                                 "financialApprove", "confirmDelivery"}));
    // Closes the circle with the view: the legal reviewer sees the review just given in the
    // reduced contract list, with the name and time the step recorded.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "corvela")["contracts"].get_array()[0].at("legalReview"),
                         R"({"actorId": "corvela", "actorName": "Ana Pop", "note": "ok",
                             "timestamp": "2024-03-10T09:15:30Z"})"));
}

// Writes the list as JSON text, for example ["Pas 1","Pas 2"] for a count of 2. The numbers start
// at 1 so that a title shows the number its task should get.
std::string titles(int count)
{
    std::string list = "[";
    for (int i = 1; i <= count; ++i)
        list += std::string(i > 1 ? "," : "") + "\"Pas " + std::to_string(i) + "\"";
    return list + "]";
}

// Gives as many different names as needed, P1, P2 and so on. They must differ, since a project
// named twice is seeded only once and would not fill the list up to the limit of 100.
std::string projects(int count)
{
    std::string list = "[";
    for (int i = 1; i <= count; ++i)
        list += std::string(i > 1 ? "," : "") + "\"P" + std::to_string(i) + "\"";
    return list + "]";
}

// Takes both lists as JSON text and not as values, so that a test can also pass lists of the wrong
// shape, such as one with a number among the projects.
std::string initOf(std::string_view projectList, std::string_view titleList)
{
    return R"({"projects": )" + std::string(projectList) + R"(, "titles": )" + std::string(titleList) + "}";
}

// Seeding can be repeated without harm: a task is recognised by its project and number, and only
// the missing ones are added. The cases go from an empty store, to a complete one, to one that has
// a single task.
TEST(Procurement, InitTasksAddsOnlyWhatIsMissing)
{
    json::object next = run("initTasks", initOf(R"(["Vila Nord", "Hotel"])", titles(12)), "{}", "pemo-general");
    const json::array& tasks = next["tasks"].get_array();
    // Two projects with 12 titles each make 24 tasks. This is an ASSERT because the lines below
    // read tasks[0] and tasks[23]; with a shorter list they would read past its end.
    ASSERT_EQ(tasks.size(), 24u);
    EXPECT_TRUE(sameJson(tasks[0], R"({
        "id": "ID-1", "number": 1, "project": "Vila Nord", "title": "Pas 1", "person": "galmin", "date": "",
        "priority": "Normală", "status": "planned", "note": "", "documents": [],
        "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "task_created", "actorId": "pemo-general", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previous": {"documents": []}}]})"));
    // The last task is the twelfth of the second project. Tasks are therefore laid down project by
    // project in the order sent, and the numbering starts again at 1 for each project.
    EXPECT_EQ(tasks[23].at("project"), json::value("Hotel"));
    EXPECT_EQ(tasks[23].at("number"), json::value(12));
    EXPECT_EQ(tasks[23].at("title"), json::value("Pas 12"));
    EXPECT_TRUE(sameJson(next["records"], "[]"));
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));

    std::string stored = *json::serialize(next);
    json::object again = run("initTasks", initOf(R"(["Hotel", "Vila Nord"])", titles(12)), stored, "galmin");
    // The projects are sent in reverse order and by another account, yet the task list is
    // identical. Nothing is added, reordered, restamped or given a history entry.
    EXPECT_TRUE(json::equal(again["tasks"], next["tasks"]));

    // A task numbered 3.0 counts as task 3; the same project twice in one call is seeded once.
    json::object third = run("initTasks", initOf(R"(["Vila Nord", "Casa", "Casa"])", titles(12)),
                             R"({"tasks": [{"project": "Casa", "number": 3.0}]})", "ceo");
    // One stored task, 12 for "Vila Nord" and 11 for "Casa", whose number 3 exists already. That
    // stored task has no title, so the match cannot depend on titles. If the second "Casa" in the
    // call were seeded too, the sum would be higher.
    EXPECT_EQ(third["tasks"].get_array().size(), 1u + 12u + 11u);
}

// Covers both task actions. Rows either break one rule or mark the value beside it that still
// passes, such as 100 projects against 101.
TEST(Procurement, TaskRefusalLadder)
{
    // One planned task without a date, documents or note. A planned task may look like this; the
    // rows then show what the other states demand on top.
    const std::string stored = R"({"tasks": [{"id": "T1", "number": 1, "project": "P", "title": "Pas 1",
        "person": "galmin", "date": "", "priority": "Normală", "status": "planned", "note": "", "documents": [],
        "updatedAt": "S1", "history": []}]})";
    // Wraps a task in the envelope of the action, with the stored id "T1". The rows about the
    // envelope itself, such as a missing or untrimmed id, write their payload out in full.
    auto save = [](std::string_view task) { return R"({"id": "T1", "task": )" + std::string(task) + "}"; };
    const std::string doc = R"([{"name": "dovadă.pdf", "data": "data:application/pdf;base64,QUJD"}])";
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string store;
        std::string actor;
        std::optional<Invalid> expected;
    };
    // Invalid::permission covers the account, the shape of an initTasks call and a task that
    // cannot be found; the steps on records use Invalid::payload for an unknown id. Stale copies
    // and bad fields are Invalid::payload. A task that is done without a document or note lacks
    // evidence. A real day is required for "active", "blocked" and "done", while a planned task
    // takes any text as its date. A note of one blank counts, as it is not trimmed.
    const Case cases[] = {
        {"init by an account outside the four", "initTasks", initOf(projects(1), titles(12)), "{}", "corvela",
         Invalid::permission},
        {"init with 11 titles", "initTasks", initOf(projects(1), titles(11)), "{}", "ceo", Invalid::permission},
        {"init with 13 titles", "initTasks", initOf(projects(1), titles(13)), "{}", "ceo", Invalid::permission},
        {"init with 101 projects", "initTasks", initOf(projects(101), titles(12)), "{}", "ceo",
         Invalid::permission},
        {"init with 100 projects", "initTasks", initOf(projects(100), titles(12)), "{}", "ceo", std::nullopt},
        {"init with a project that is no text", "initTasks", initOf(R"(["P", 1])", titles(12)), "{}", "ceo",
         Invalid::permission},
        {"init without titles", "initTasks", R"({"projects": []})", "{}", "ceo", Invalid::permission},
        {"init on tasks that cannot be read", "initTasks", initOf(projects(1), titles(12)), R"({"tasks": [1]})",
         "ceo", Invalid::payload},

        {"planned without a date", "taskSave", save(R"({"status": "planned", "date": "", "note": "",
         "updatedAt": "S1"})"), stored, "galmin", std::nullopt},
        {"by an account outside the four", "taskSave", save(R"({"status": "planned", "date": "", "note": "",
         "updatedAt": "S1"})"), stored, "ruvik", Invalid::permission},
        {"no id", "taskSave", R"({"task": {}})", stored, "ceo", Invalid::permission},
        {"id not trimmed", "taskSave", R"({"id": " T1", "task": {"status": "planned", "date": "", "note": "",
         "updatedAt": "S1"}})", stored, "ceo", Invalid::permission},
        {"task not an object", "taskSave", R"({"id": "T1", "task": "x"})", stored, "ceo", Invalid::permission},
        {"unknown task", "taskSave", R"({"id": "T2", "task": {}})", stored, "ceo", Invalid::permission},
        {"stale copy", "taskSave", save(R"({"status": "planned", "date": "", "note": "", "updatedAt": "S0"})"),
         stored, "ceo", Invalid::payload},
        {"unknown status", "taskSave", save(R"({"status": "paused", "date": "", "note": "", "updatedAt": "S1"})"),
         stored, "ceo", Invalid::payload},
        {"active without a date", "taskSave", save(R"({"status": "active", "date": "", "note": "",
         "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
        {"blocked on no real day", "taskSave", save(R"({"status": "blocked", "date": "2024-02-30", "note": "",
         "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
        {"planned with any date text", "taskSave", save(R"({"status": "planned", "date": "curând", "note": "",
         "updatedAt": "S1"})"), stored, "ceo", std::nullopt},
        {"date not a text", "taskSave", save(R"({"status": "planned", "date": null, "note": "",
         "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
        {"note missing", "taskSave", save(R"({"status": "planned", "date": "", "updatedAt": "S1"})"), stored,
         "ceo", Invalid::payload},
        {"note 5001", "taskSave", save(R"({"status": "planned", "date": "", "note": ")" + text(5001) +
         R"(", "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
        {"bad document", "taskSave", save(R"({"status": "active", "date": "2024-03-01", "note": "",
         "documents": [{"name": "", "data": "data:,"}], "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
        {"done without document", "taskSave", save(R"({"status": "done", "date": "2024-03-01", "note": "gata",
         "updatedAt": "S1"})"), stored, "ceo", Invalid::evidence},
        {"done without note", "taskSave", save(R"({"status": "done", "date": "2024-03-01", "note": "",
         "documents": )" + doc + R"(, "updatedAt": "S1"})"), stored, "ceo", Invalid::evidence},
        {"done with a note of one blank", "taskSave", save(R"({"status": "done", "date": "2024-03-01",
         "note": " ", "documents": )" + doc + R"(, "updatedAt": "S1"})"), stored, "ceo", std::nullopt},
        {"done without a date", "taskSave", save(R"({"status": "done", "date": "", "note": "gata",
         "documents": )" + doc + R"(, "updatedAt": "S1"})"), stored, "ceo", Invalid::payload},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// The sent task carries "title" and "person" to show that a save ignores them: only the working
// fields may change, not what the task is or whose it is.
TEST(Procurement, TaskSaveWritesWhatWasSent)
{
    json::object next = run("taskSave", R"({"id": "T1", "task": {"status": "done", "date": "2024-03-09",
        "note": "Livrat", "documents": [{"name": "aviz.pdf", "data": "data:,QUJD", "id": "D4"}],
        "updatedAt": "S1", "title": "ignored", "person": "ceo"}})", R"({"tasks": [
        {"id": "T0"},
        {"id": "T1", "number": 1, "project": "P", "title": "Pas 1", "person": "galmin", "date": "",
         "priority": "Urgentă", "status": "active", "note": "", "documents": [{"name": "v.pdf", "id": "D1"}],
         "updatedAt": "S1", "history": [], "extra": true}]})",
                            "cofounder");
    // Date, status, note and documents come from the payload; title, person and the unknown key
    // "extra" come from the stored task. The sent task has no priority, and the stored "Urgentă"
    // is no longer in the result, so a page has to send the priority along to keep it. The old
    // value remains readable in "previous", where the document is again reduced to name and id.
    EXPECT_TRUE(sameJson(next["tasks"].get_array()[1], R"({
        "id": "T1", "number": 1, "project": "P", "title": "Pas 1", "person": "galmin", "date": "2024-03-09",
        "status": "done", "note": "Livrat", "documents": [{"name": "aviz.pdf", "data": "data:,QUJD", "id": "D4"}],
        "updatedAt": "2024-03-10T09:15:30Z", "extra": true,
        "history": [{"action": "task_updated", "actorId": "cofounder", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z",
                     "previous": {"id": "T1", "number": 1, "project": "P", "title": "Pas 1", "person": "galmin",
                                  "date": "", "priority": "Urgentă", "status": "active", "note": "",
                                  "documents": [{"name": "v.pdf", "id": "D1"}], "updatedAt": "S1",
                                  "extra": true}}]})"));
    // A neighbour that consists of nothing but an id stays exactly as it was, so saving one task
    // does not complete or restamp the others.
    EXPECT_TRUE(sameJson(next["tasks"].get_array()[0], R"({"id": "T0"})"));
}

TEST(Procurement, TaskSaveStoresDocumentsAsTheTestReadThem)
{
    // A value that is no list of documents counts as none, and none is what is stored, never the value sent.
    const std::string_view stored = R"({"tasks": [{"id": "T1", "person": "galmin", "status": "planned",
        "documents": [{"name": "v.pdf", "data": "data:,QUJD"}], "updatedAt": "S1"}]})";
    // A text, a number, an object and a list with a number in it. None of them is refused, but the
    // stored document is replaced by an empty list in each case. A list of objects with a faulty
    // entry is different: the ladder above expects that one to be refused.
    for (std::string_view documents : {R"("nu-i listă")", "7", R"({"name": "a"})", "[1]"}) {
        json::object next = run("taskSave", R"({"id": "T1", "task": {"status": "planned", "date": "", "note": "",
            "updatedAt": "S1", "documents": )" + std::string(documents) + "}}",
                                stored, "galmin");
        EXPECT_TRUE(sameJson(next["tasks"].get_array()[0].at("documents"), "[]")) << documents;
    }
}

// Orders of March 2024 and around it, by project and currency.
constexpr std::string_view kMonthOrders = R"({"records": [
    {"id": "A", "type": "order", "state": "approved", "amount": 100, "currency": "RON", "date": "2024-03-02",
     "project": "Vila Nord"},
    {"id": "B", "type": "order", "state": "draft", "amount": 50.5, "currency": "EUR", "date": "2024-03-15",
     "project": "Hotel"},
    {"id": "C", "type": "order", "state": "cancelled", "amount": 7, "currency": "RON", "date": "2024-03-20",
     "project": "Vila Nord"},
    {"id": "D", "type": "order", "state": "draft", "amount": 1000, "currency": "RON", "date": "2024-02-29",
     "project": "Vila Nord"},
    {"id": "E", "type": "invoice", "amount": 300, "currency": "RON", "date": "2024-03-03", "project": "Vila Nord"},
    {"id": "F", "type": "order", "amount": "12", "currency": "RON", "date": "2024-03-04", "project": "Vila Nord"},
    {"id": "G", "type": "order", "state": "delivered", "amount": 9, "date": "2024-03-05", "project": "Hotel"},
    {"id": "H", "type": "order", "state": "approved", "amount": 0.25, "currency": "RON", "date": "2024-04-01",
     "project": "Vila Nord"}],
    "reports": [{"id": "old"}]})";

// A report stores the figures of the month in which it is filed, worked out from the orders at
// that moment. The same orders are read for different projects and clock times to show which of
// them count.
TEST(Procurement, ReportTakesTheBucharestMonthsOrders)
{
    json::object next = run("report", R"({"note": " Raport \n", "project": " Toate proiectele ",
                                          "frequency": "Lunar "})",
                            kMonthOrders, "galmin");
    // Four orders count: A, B, F and G. C is cancelled, D and H lie in other months, and E is an
    // invoice. The sums take 100 from A and 50.5 from B. F is counted but adds nothing because its
    // amount is text, and G has no currency and so adds to neither sum. The new report goes behind
    // the old one.
    EXPECT_TRUE(sameJson(next["reports"], R"([{"id": "old"}, {
        "id": "ID-1", "project": "Toate proiectele", "frequency": "Lunar", "note": "Raport",
        "timestamp": "2024-03-10T09:15:30Z", "actorId": "galmin", "actorName": "Ana Pop",
        "snapshot": {"month": "2024-03", "ordersRON": 100, "ordersEUR": 50.5, "orderCount": 4}}])"));

    // Only the project and the clock vary. The snapshot is compared as a whole, so the month, both
    // sums and the count have to agree.
    struct Case {
        std::string project;
        registers::Clock::time_point now;
        std::string snapshot;
    };
    // For "Vila Nord" only A and F count, which gives 100 RON and 2 orders; the name is matched
    // with its case, so "vila nord" finds none. Bucharest is three hours ahead of UTC on the
    // evening of 31 March 2024, as summer time began that day: 22:30 UTC is 01:30 on 1 April, and
    // 20:59:59 UTC is the last second of March.
    const Case cases[] = {
        {"Vila Nord", test::at(2024, 3, 10),
         R"({"month": "2024-03", "ordersRON": 100, "ordersEUR": 0, "orderCount": 2})"},
        {"vila nord", test::at(2024, 3, 10),
         R"({"month": "2024-03", "ordersRON": 0, "ordersEUR": 0, "orderCount": 0})"},
        // 22:30 UTC on 31 March is already 1 April in Bucharest.
        {"Toate proiectele", test::at(2024, 3, 31, 22, 30, 0),
         R"({"month": "2024-04", "ordersRON": 0.25, "ordersEUR": 0, "orderCount": 1})"},
        {"Toate proiectele", test::at(2024, 3, 31, 20, 59, 59),
         R"({"month": "2024-03", "ordersRON": 100, "ordersEUR": 50.5, "orderCount": 4})"},
    };
    for (const Case& c : cases) {
        // The frequency is "Zilnic" here and "Lunar" above, and the snapshot still covers a whole
        // month. It is a label on the report and does not choose the period.
        json::object payload{{"note", "n"}, {"project", c.project}, {"frequency", "Zilnic"}};
        json::object filed = run("report", *json::serialize(payload), kMonthOrders, "ceo", test::context(c.now));
        EXPECT_TRUE(sameJson(filed["reports"].get_array().back().at("snapshot"), c.snapshot)) << c.project;
    }

    // All of these are Invalid::payload, including the account that may not file reports. The note
    // and project are tested after trimming, so blanks alone are refused. The frequency has to
    // match one of the known words with its case. The last row shows that the account name, unlike
    // the payload's texts, is not trimmed.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"note": "n", "project": "P", "frequency": "Zilnic"})", "corvela"},
        {R"({"note": " ", "project": "P", "frequency": "Zilnic"})", "ceo"},
        {R"({"note": "n", "project": "\n", "frequency": "Zilnic"})", "ceo"},
        {R"({"note": "n", "project": "P", "frequency": "zilnic"})", "ceo"},
        {R"({"note": "n", "project": "P"})", "ceo"},
        {R"({"note": "n", "project": "P", "frequency": "Lunar"})", "pemo-general\n"},
    };
    for (const auto& [payload, actor] : refused)
        EXPECT_EQ(refusal("report", payload, kMonthOrders, actor), Invalid::payload) << payload << " " << actor;
    // The payload is valid, with a third accepted frequency, but the stored reports are an object
    // instead of a list. The refusal keeps that value from being overwritten.
    EXPECT_EQ(refusal("report", R"({"note": "n", "project": "P", "frequency": "Săptămânal"})",
                      R"({"reports": {"id": "old"}})", "ceo"),
              Invalid::payload);
}

// Important March orders: three that qualify and four that do not.
constexpr std::string_view kAuditable = R"({"records": [
    {"id": "K1", "type": "order", "important": true, "state": "approved", "date": "2024-03-02"},
    {"id": "K2", "type": "order", "important": true, "state": "delivered", "date": "2024-03-31"},
    {"id": "N1", "type": "order", "important": "true", "state": "approved", "date": "2024-03-03"},
    {"id": "N2", "type": "order", "important": true, "state": "operational", "date": "2024-03-04"},
    {"id": "N3", "type": "order", "important": true, "state": "approved", "date": "2024-04-01"},
    {"id": "N4", "type": "payment", "important": true, "state": "approved", "date": "2024-03-05"},
    {"type": "order", "important": true, "state": "approved", "date": "2024-03-06"},
    {"id": "K3", "type": "order", "important": true, "state": "approved", "date": "2024-03-07"}],
    "audits": [{"id": "OLD", "month": "2024-02"}]})";

// Reads the orders of the audit that was added last, in the order they were drawn. It expects the
// store to hold at least one audit, so it is meant for the result of an accepted "sample".
std::vector<std::string> sampledOrders(const json::object& store)
{
    std::vector<std::string> ids;
    for (const json::value& id : store.at("audits").get_array().back().at("orders").get_array())
        ids.emplace_back(id.get_string());
    return ids;
}

// Asks for five orders where only three qualify, so the sample takes them all. N1 has "important"
// as text, N2 is not yet approved, N3 is dated in April, N4 is a payment, and one order has no id
// by which it could be named.
TEST(Procurement, SampleDrawsImportantOrdersOfTheMonth)
{
    json::object next = run("sample", R"({"count": 5, "month": " 2024-03 "})", kAuditable, "pemo-general");
    json::object audit = next["audits"].get_array().back().get_object();
    std::vector<std::string> drawn = sampledOrders(next);
    // Compared as a set because the draw comes out in random order. A set would hide an order
    // drawn twice, hence the separate check of the size.
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()), (std::set<std::string>{"K1", "K2", "K3"}));
    EXPECT_EQ(drawn.size(), 3u);
    // The one random part is taken out, so the rest of the audit can be compared exactly.
    // "requestedCount" keeps the 5 that was asked for, beside a "candidateCount" of 3.
    audit.erase("orders");
    EXPECT_TRUE(sameJson(audit, R"({"id": "ID-1", "month": "2024-03", "requestedCount": 5, "candidateCount": 3,
        "checks": [], "createdAt": "2024-03-10T09:15:30Z", "actorId": "pemo-general", "actorName": "Ana Pop"})"));
    EXPECT_EQ(next["audits"].get_array().size(), 2u);

    // The count must be a whole number from 5 to 10, where 10.0 is accepted, and the month four
    // ASCII digits, a hyphen and a real month. 2024-02 is refused as Invalid::permission because
    // the store already has an audit for it. 2024-05 is well formed and new but has no candidates,
    // which gives Invalid::payload.
    const std::pair<std::string, std::optional<Invalid>> cases[] = {
        {R"({"count": 4, "month": "2024-03"})", Invalid::permission},
        {R"({"count": 11, "month": "2024-03"})", Invalid::permission},
        {R"({"count": 5.5, "month": "2024-03"})", Invalid::permission},
        {R"({"count": "5", "month": "2024-03"})", Invalid::permission},
        {R"({"count": 10.0, "month": "2024-03"})", std::nullopt},
        {R"({"count": 5, "month": "2024-13"})", Invalid::permission},
        {R"({"count": 5, "month": "2024-00"})", Invalid::permission},
        {R"({"count": 5, "month": "2024-3"})", Invalid::permission},
        {R"({"count": 5, "month": "2024-03-01"})", Invalid::permission},
        {R"({"count": 5, "month": "٢٠٢٤-03"})", Invalid::permission},
        {R"({"count": 5, "month": "2024-02"})", Invalid::permission},
        {R"({"count": 5, "month": "2024-05"})", Invalid::payload},
    };
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(refusal("sample", payload, kAuditable, "pemo-general"), expected) << payload;
    // The account "ceo" may save orders and file reports but not draw a sample, so the wider
    // rights elsewhere do not carry over to audits.
    EXPECT_EQ(refusal("sample", R"({"count": 5, "month": "2024-03"})", kAuditable, "ceo"), Invalid::permission);

    // Two stored orders that share an id are one candidate: the sample never names an order twice.
    const std::string_view twins = R"({"records": [
        {"id": "A", "type": "order", "important": true, "state": "approved", "date": "2024-03-02"},
        {"id": "A", "type": "order", "important": true, "state": "delivered", "date": "2024-03-03"}]})";
    // Run repeatedly because the draw is random, and the result has to hold for each run. Both
    // twins qualify on their own, so without merging them by id the sample would be A twice and
    // the count 2.
    for (int i = 0; i < 20; ++i) {
        json::object sampled = run("sample", R"({"count": 5, "month": "2024-03"})", twins, "pemo-general");
        EXPECT_EQ(sampledOrders(sampled), std::vector<std::string>{"A"});
        EXPECT_EQ(sampled["audits"].get_array().back().at("candidateCount"), json::value(1));
    }
}

// First checks a draw that has to leave candidates out, then the evenness of the draw. The second
// part uses only three candidates, so that the possible orders are few enough to count.
TEST(Procurement, SampleIsAUniformDrawOfTheCandidates)
{
    // Seven candidates, five kept: distinct and all from the candidates.
    std::string seven = R"({"records": [)";
    // Builds seven orders that differ only in their id, K1 to K7. They all qualify, so which five
    // are kept is up to the draw alone.
    for (int i = 1; i <= 7; ++i)
        seven += std::string(i > 1 ? "," : "") + R"({"id": "K)" + std::to_string(i) +
                 R"(", "type": "order", "important": true, "state": "approved", "date": "2024-03-02"})";
    seven += "]}";
    json::object next = run("sample", R"({"count": 5, "month": "2024-03"})", seven, "pemo-general");
    std::vector<std::string> drawn = sampledOrders(next);
    std::set<std::string> distinct(drawn.begin(), drawn.end());
    // Five distinct ids prove that the requested number was reached and that no order was drawn
    // twice; a repeated one would shrink the set.
    EXPECT_EQ(distinct.size(), 5u);
    for (const std::string& id : distinct)
        EXPECT_TRUE(id.size() == 2 && id[0] == 'K' && id[1] >= '1' && id[1] <= '7') << id;
    // The count is that of the orders available, not of those kept, so a reader of the audit can
    // see that five were taken out of seven. The audit is at index 0 because this store started
    // without any.
    EXPECT_EQ(next["audits"].get_array()[0].at("candidateCount"), json::value(7));

    // Every order of the three candidates comes out, each about as often (300 draws, 50 expected each;
    // fewer than 20 is more than four standard deviations off).
    std::map<std::vector<std::string>, int> seen;
    // Payload and store are parsed once and reused for the 300 draws. That is sound because the
    // store object passed in is const here, so a run cannot add its audit to the next run's input.
    const json::object payload = object(R"({"count": 5, "month": "2024-03"})");
    const json::object store = object(kAuditable);
    for (int i = 0; i < 300; ++i)
        ++seen[sampledOrders(zel::test::applied(apply, store,
                                                {.action = "sample", .payload = payload, .actor = "pemo-general",
                                                 .name = "P", .context = zel::test::context()}))];
    // Three candidates can be arranged in 3 x 2 x 1 = 6 ways. The drawn list itself is the key of
    // the map, so two draws with the same orders in another sequence count separately.
    EXPECT_EQ(seen.size(), 6u);
    // With 300 draws and a chance of 1 in 6, the standard deviation is about 6.5, so a count of 19
    // or less lies more than four of them below the expected 50. A fair draw will hardly ever fail
    // this, while one that strongly favours some arrangements will.
    for (const auto& [order, count] : seen)
        EXPECT_GE(count, 20) << order[0] << order[1] << order[2];
}

// A check is added to the audit that drew the order. The test first records checks, then goes
// through the refusals with the same payload, changing a key or two for each.
TEST(Procurement, AuditCheckRecordsEveryCheck)
{
    // Four audits with a role each: A1 is complete, A2 has no "checks" yet, A3 has a number among
    // its orders, and A4 has checks that are not a list.
    const std::string store = R"({"audits": [
        {"id": "A1", "month": "2024-03", "orders": ["K1", "K2"], "checks": [], "createdAt": "T1"},
        {"id": "A2", "month": "2024-04", "orders": ["K9"]},
        {"id": "A3", "month": "2024-05", "orders": ["K8", 3]},
        {"id": "A4", "month": "2024-06", "orders": ["K7"], "checks": {"old": true}}]})";
    const std::string check = R"({"id": " A1 ", "orderId": " K2 ", "note": " Preț confirmat ",
        "confirmedPrice": 99.5, "supplierContact": " 0722 000 000 ",
        "documents": [{"name": "oferta.pdf", "data": "data:,QUJD"}]})";
    json::object next = run("auditCheck", check, store, "pemo-general");
    // The same check is sent again on the store that the first one produced. It must be added a
    // second time and not merged with or refused for the first, so that the list shows how often
    // an order was checked.
    next = run("auditCheck", check, *json::serialize(next), "pemo-general");
    const std::string entry = R"({"orderId": "K2", "confirmedPrice": 99.5, "supplierContact": "0722 000 000",
        "note": "Preț confirmat", "documents": [{"name": "oferta.pdf", "data": "data:,QUJD"}],
        "timestamp": "2024-03-10T09:15:30Z", "actorId": "pemo-general", "actorName": "Ana Pop"})";
    // Two equal entries, both with the texts trimmed. Audit id, order id, note and contact were
    // all sent with blanks around them, and the lookup found A1 and K2 regardless.
    EXPECT_TRUE(sameJson(next["audits"].get_array()[0], R"({"id": "A1", "month": "2024-03",
        "orders": ["K1", "K2"], "createdAt": "T1", "checks": [)" + entry + "," + entry + "]}"));

    // An audit without checks starts them.
    next = run("auditCheck", R"({"id": "A2", "orderId": "K9", "note": "n", "confirmedPrice": 0,
        "supplierContact": "c", "documents": [{"name": "a", "data": "data:,"}]})", store, "pemo-general");
    // A confirmed price of 0 is accepted here, while -1 is refused below, so zero is the lowest
    // valid price. The missing "checks" key is treated as an empty list.
    EXPECT_EQ(next["audits"].get_array()[1].at("checks").get_array().size(), 1u);

    // Lays a patch over the accepted payload, so a row names only what it breaks. Rows that move
    // to another audit also change the order id, because the order has to belong to the audit.
    auto withKey = [&](std::string_view patch) { return *json::serialize(patched(check, patch)); };
    // Most faults are Invalid::permission: an unknown audit, an order that was not drawn, a blank
    // note, a bad price or no contact. A3 is refused that way although K8 is in its list, because
    // the list also holds a number. Documents differ: a malformed one is Invalid::payload, and
    // none at all is Invalid::evidence. A4 is Invalid::payload, which protects the stored value
    // from being replaced.
    const std::pair<std::string, std::optional<Invalid>> cases[] = {
        {withKey(R"({"id": "A9"})"), Invalid::permission},
        {withKey(R"({"orderId": "K9"})"), Invalid::permission},
        {withKey(R"({"id": "A3", "orderId": "K8"})"), Invalid::permission},
        {withKey(R"({"note": " "})"), Invalid::permission},
        {withKey(R"({"confirmedPrice": -1})"), Invalid::permission},
        {withKey(R"({"confirmedPrice": "99"})"), Invalid::permission},
        {withKey(R"({"supplierContact": null})"), Invalid::permission},
        {withKey(R"({"documents": [{"name": "a", "data": "QUJD"}]})"), Invalid::payload},
        {withKey(R"({"documents": []})"), Invalid::evidence},
        {withKey(R"({"documents": null})"), Invalid::evidence},
        {withKey(R"({"id": "A4", "orderId": "K7"})"), Invalid::payload},
    };
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(refusal("auditCheck", payload, store, "pemo-general"), expected) << payload;
    // The payload is the one accepted above, so the account is the only thing wrong. "galmin" may
    // take part in orders and tasks but not record an audit check.
    EXPECT_EQ(refusal("auditCheck", check, store, "galmin"), Invalid::permission);
}

}  // namespace
}  // namespace zel::Procurement
