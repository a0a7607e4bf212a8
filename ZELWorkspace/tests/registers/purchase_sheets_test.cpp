// Purchase sheets: the view, the refusal ladder of both actions and the main paths of "save".

#include "registers/purchase_sheets.h"
#include "registers/size_cap.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel::PurchaseSheets {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::sameJson;

// A valid sheet as the page sends it.
constexpr std::string_view kSheet = R"({
    "project": " Vila Nord ", "supplier": "Dedeman", "notes": "", "neededBy": "2024-04-01",
    "status": "ordered", "currency": "RON",
    "items": [{"name": "Ciment", "qty": 10, "unit": "sac", "price": 32.5}]})";

// A store with one sheet in each status; every sheet was last saved at "T1".
constexpr std::string_view kStore = R"({
    "sheets": [
        {"id": "S-ORD", "number": "ACH-2024-0001", "createdAt": "T0", "day": "2024-01-02", "authorId": "ceo",
         "authorName": "Ana", "history": [], "project": "Vila Nord", "status": "ordered", "currency": "RON",
         "total": 5, "updatedAt": "T1", "custom": "kept"},
        {"id": "S-CAN", "status": "cancelled", "updatedAt": "T1"},
        {"id": "S-DRAFT", "status": "draft", "updatedAt": "T1"},
        {"id": "S-DEL", "status": "delivered", "reopenStatus": "ordered", "updatedAt": "T1"}],
    "sequence": 4, "updatedAt": "T1", "other": {"kept": true}})";

// Keys in the patch replace or extend those of kSheet, so a case names only what it changes and
// the rest of the sheet stays valid.
std::string savePayload(std::string_view patch)
{
    return *json::serialize(json::object{{"sheet", test::patched(kSheet, patch)}});
}

// The name "Ana Pop" differs from the "Ana" stored in kStore, which lets the edit test tell the
// editor from the original author.
json::object run(std::string_view action, const json::object& payload, json::object store,
                 std::string_view actor = "ceo", registers::RegisterContext context = test::context())
{
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = payload, .actor = actor, .name = "Ana Pop",
                               .context = context});
}

// The store is parsed anew from its text on each call, so no case sees what another one wrote.
// Gives nullopt when the action is accepted.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, object(payload), object(store), actor); });
}

// Each line is valid by itself, so a refusal of lines(201) can come only from the count.
std::string lines(int count)
{
    std::string items = "[";
    for (int i = 0; i < count; ++i)
        items += std::string(i ? "," : "") + R"({"name": "x", "qty": 1, "price": 1})";
    return items + "]";
}

// The ids "m0", "m1" and so on are distinct and well formed. This matters because syncMembers
// drops duplicates: repeated ids would leave it unclear which count the limit applies to.
std::string membersJson(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\"";
    return list + "]";
}

// Builds a patch with one field of the given length. The letter takes one byte in UTF-8, so the
// length is the same in bytes and in characters.
std::string withText(std::string_view key, std::size_t length)
{
    return R"({")" + std::string(key) + R"(": ")" + std::string(length, 'a') + R"("})";
}

// Four levels of access on a store without a members list: ceo writes without being a member,
// galmin writes as the default member, pemo-general only reads, and ruvik gets an empty object
// without even the members.
TEST(PurchaseSheets, ViewOfAnEmptyStoreByAccount)
{
    json::object empty;
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, empty, "ceo"),
                         R"({"sheets": [], "members": ["galmin"], "canWrite": true, "updatedAt": ""})"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, empty, "pemo-general"),
                         R"({"sheets": [], "members": ["galmin"], "canWrite": false, "updatedAt": ""})"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, empty, "galmin"),
                         R"({"sheets": [], "members": ["galmin"], "canWrite": true, "updatedAt": ""})"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, empty, "ruvik"), "{}"));
}

// The view works out reopenStatus from the status instead of copying it: a delivered sheet without
// one shows "ordered", and an ordered sheet loses the "x" it was stored with. The store's sequence
// is not shown.
TEST(PurchaseSheets, ViewShowsEverySheetWithItsReopenStatus)
{
    json::object store = object(R"({
        "sheets": [{"id": "a", "status": "delivered"}, {"id": "b", "status": "ordered", "reopenStatus": "x"}],
        "members": [], "updatedAt": "T1", "sequence": 2})");
    // dravo-temrin can write although the members list is empty, so that right does not come from
    // membership.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "dravo-temrin"), R"({
        "sheets": [{"id": "a", "status": "delivered", "reopenStatus": "ordered"}, {"id": "b", "status": "ordered"}],
        "members": [], "canWrite": true, "updatedAt": "T1"})"));
    // An empty members list is kept: the default member no longer reads.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "galmin"), "{}"));
    // A sheet list that cannot be read shows as empty.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"sheets": [1]})"), "ceo")["sheets"], "[]"));
}

// When a call has several faults, the expected reason shows which check comes first. For "save"
// the order is: action name, the account's right and a sheet object, readable stored sheets, the
// sheet's fields and lines, the id, a stale copy, then the cancelled status. An unknown action is
// a payload refusal here, even for an account without rights.
TEST(PurchaseSheets, RefusalLadder)
{
    // One entry that is not an object makes the whole list unreadable. Both actions then refuse,
    // while the view shows such a list as empty.
    const std::string malformedSheets = R"({"sheets": [{"id": "S-ORD"}, "not a sheet"]})";
    // The sheet list itself can be read here; the fault shows only when S-ORD is edited, because a
    // history entry cannot be added to a text.
    const std::string malformedHistory =
        R"({"sheets": [{"id": "S-ORD", "status": "ordered", "updatedAt": "T1", "history": "old"}]})";
    // This is the largest signed 64-bit value, so the next number would overflow.
    const std::string hugeSequence = R"({"sequence": 9223372036854775807})";
    // Matches the id and updatedAt of S-ORD in kStore, so a case built on it gets past the lookup
    // and the stale check. The braces are added by the case.
    const std::string edit = R"("id": "S-ORD", "updatedAt": "T1")";
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string store;
        std::string actor;
        // Not optional, unlike the table of the project list: every row here must be refused, and
        // an accepted call gives nullopt, which equals no reason.
        Invalid expected;
    };
    // The cases hold std::string, and a string_view does not convert to one implicitly.
    const std::string store(kStore);
    // The rows follow the order of the checks, and some carry two faults to fix that order.
    // "cancelled and stale" gives conflict, so the copy is compared before the status; "cancelled
    // with a bad line" gives payload, so the lines are read before both. An id of spaces is still
    // an id: it is looked up and refused, not taken as a new sheet. A quantity must be above zero,
    // whereas a price may be zero, as the line totals test shows.
    const Case cases[] = {
        {"unknown action, before any right", "remove", "{}", store, "ruvik", Invalid::payload},
        {"action names are exact", "Save", savePayload("{}"), store, "ceo", Invalid::payload},

        {"syncMembers outside management", "syncMembers", R"({"members": ["a"]})", store, "galmin",
         Invalid::permission},
        {"syncMembers without members", "syncMembers", "{}", store, "ceo", Invalid::permission},
        {"syncMembers members not a list", "syncMembers", R"({"members": "galmin"})", store, "ceo",
         Invalid::permission},
        {"syncMembers empty list", "syncMembers", R"({"members": []})", store, "ceo", Invalid::permission},
        {"syncMembers 51 ids", "syncMembers", R"({"members": )" + membersJson(51) + "}", store, "ceo",
         Invalid::permission},
        {"syncMembers upper case", "syncMembers", R"({"members": ["Galmin"]})", store, "ceo",
         Invalid::permission},
        {"syncMembers trailing line break", "syncMembers", R"({"members": ["galmin\n"]})", store, "ceo",
         Invalid::permission},
        {"syncMembers 41 characters", "syncMembers", R"({"members": [")" + std::string(41, 'a') + R"("]})",
         store, "ceo", Invalid::permission},
        {"syncMembers non-text id", "syncMembers", R"({"members": ["galmin", 3]})", store, "ceo",
         Invalid::permission},
        {"syncMembers on unreadable sheets", "syncMembers", R"({"members": ["galmin"]})", malformedSheets, "ceo",
         Invalid::payload},

        {"save by an account in no list", "save", savePayload("{}"), store, "ruvik", Invalid::permission},
        {"save by a viewer", "save", savePayload("{}"), store, "pemo-general", Invalid::permission},
        {"save without sheet", "save", "{}", store, "ceo", Invalid::permission},
        {"save with a non-object sheet", "save", R"({"sheet": "x"})", store, "ceo", Invalid::permission},
        {"save on unreadable sheets", "save", savePayload("{}"), malformedSheets, "ceo", Invalid::payload},

        {"project only white space", "save", savePayload(R"({"project": " \n\u00a0"})"), store, "ceo",
         Invalid::payload},
        {"project not a text", "save", savePayload(R"({"project": 12})"), store, "ceo", Invalid::payload},
        {"project 121", "save", savePayload(withText("project", 121)), store, "ceo", Invalid::payload},
        {"supplier missing", "save", savePayload(R"({"supplier": null})"), store, "ceo", Invalid::payload},
        {"supplier 161", "save", savePayload(withText("supplier", 161)), store, "ceo", Invalid::payload},
        {"notes 2001", "save", savePayload(withText("notes", 2001)), store, "ceo", Invalid::payload},
        {"neededBy 11", "save", savePayload(R"({"neededBy": "2024-04-01T"})"), store, "ceo", Invalid::payload},
        {"neededBy no real day", "save", savePayload(R"({"neededBy": "2024-02-30"})"), store, "ceo",
         Invalid::payload},
        {"neededBy without leading zero", "save", savePayload(R"({"neededBy": "2024-4-01"})"), store, "ceo",
         Invalid::payload},
        {"status unknown", "save", savePayload(R"({"status": "archived"})"), store, "ceo", Invalid::payload},
        {"status missing", "save", savePayload(R"({"status": null})"), store, "ceo", Invalid::payload},
        {"status not trimmed", "save", savePayload(R"({"status": "ordered "})"), store, "ceo", Invalid::payload},
        {"currency unknown", "save", savePayload(R"({"currency": "USD"})"), store, "ceo", Invalid::payload},
        {"currency not a text", "save", savePayload(R"({"currency": ["RON"]})"), store, "ceo", Invalid::payload},

        {"items missing", "save", savePayload(R"({"items": null})"), store, "ceo", Invalid::payload},
        {"items empty", "save", savePayload(R"({"items": []})"), store, "ceo", Invalid::payload},
        {"items 201", "save", savePayload(R"({"items": )" + lines(201) + "}"), store, "ceo", Invalid::payload},
        {"items not objects", "save", savePayload(R"({"items": [1]})"), store, "ceo", Invalid::payload},
        {"line name blank", "save", savePayload(R"({"items": [{"name": " ", "qty": 1, "price": 1}]})"), store,
         "ceo", Invalid::payload},
        {"line name 201", "save",
         savePayload(R"({"items": [{"name": ")" + std::string(201, 'n') + R"(", "qty": 1, "price": 1}]})"), store,
         "ceo", Invalid::payload},
        {"line unit 21", "save",
         savePayload(R"({"items": [{"name": "a", "unit": ")" + std::string(21, 'u') + R"(", "qty": 1, "price": 1}]})"),
         store, "ceo", Invalid::payload},
        {"qty missing", "save", savePayload(R"({"items": [{"name": "a", "price": 1}]})"), store, "ceo",
         Invalid::payload},
        {"qty as text", "save", savePayload(R"({"items": [{"name": "a", "qty": "2", "price": 1}]})"), store, "ceo",
         Invalid::payload},
        {"qty as Boolean", "save", savePayload(R"({"items": [{"name": "a", "qty": true, "price": 1}]})"), store,
         "ceo", Invalid::payload},
        {"qty zero", "save", savePayload(R"({"items": [{"name": "a", "qty": 0, "price": 1}]})"), store, "ceo",
         Invalid::payload},
        {"qty over a billion", "save",
         savePayload(R"({"items": [{"name": "a", "qty": 1000000000.5, "price": 1}]})"), store, "ceo",
         Invalid::payload},
        {"price missing", "save", savePayload(R"({"items": [{"name": "a", "qty": 1}]})"), store, "ceo",
         Invalid::payload},
        {"price negative", "save", savePayload(R"({"items": [{"name": "a", "qty": 1, "price": -0.01}]})"), store,
         "ceo", Invalid::payload},
        {"price over a billion", "save",
         savePayload(R"({"items": [{"name": "a", "qty": 1, "price": 1000000001}]})"), store, "ceo",
         Invalid::payload},
        {"bad second line", "save",
         savePayload(R"({"items": [{"name": "a", "qty": 1, "price": 1}, {"name": "b", "qty": -1, "price": 1}]})"),
         store, "ceo", Invalid::payload},

        {"id of spaces matches nothing", "save", savePayload(R"({"id": "   "})"), store, "ceo", Invalid::payload},
        {"unknown id", "save", savePayload(R"({"id": "S-NONE", "updatedAt": "T1"})"), store, "ceo",
         Invalid::payload},
        {"id compared exactly", "save", savePayload(R"({"id": "s-ord", "updatedAt": "T1"})"), store, "ceo",
         Invalid::payload},
        {"stale copy", "save", savePayload(R"({"id": "S-ORD", "updatedAt": "T0"})"), store, "ceo",
         Invalid::conflict},
        {"copy without updatedAt", "save", savePayload(R"({"id": "S-ORD"})"), store, "galmin", Invalid::conflict},
        {"cancelled, unchanged, by ceo", "save", savePayload(R"({"id": "S-CAN", "updatedAt": "T1",
         "status": "cancelled"})"), store, "ceo", Invalid::permission},
        {"cancelled and stale", "save", savePayload(R"({"id": "S-CAN", "updatedAt": "T0"})"), store, "ceo",
         Invalid::conflict},
        {"cancelled with a bad line", "save", savePayload(R"({"id": "S-CAN", "updatedAt": "T1",
         "items": []})"), store, "ceo", Invalid::payload},
        {"ordered back to draft", "save", savePayload("{" + edit + R"(, "status": "draft"})"), store, "ceo",
         Invalid::payload},
        {"history that cannot be read", "save", savePayload("{" + edit + "}"), malformedHistory, "ceo",
         Invalid::payload},
        {"new sheet as draft", "save", savePayload(R"({"status": "draft"})"), store, "ceo", Invalid::payload},
        {"counter cannot be increased", "save", savePayload("{}"), hugeSequence, "ceo", Invalid::payload},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// With no sheets, sequence or members in the store, the save must create the list, start the
// counter at 1 and give the store the same updatedAt as the sheet. The project is trimmed, and the
// total is 10 x 32.5 = 325.
TEST(PurchaseSheets, FirstSheetOfAnEmptyStore)
{
    json::object next = run("save", object(savePayload("{}")), {});
    EXPECT_TRUE(sameJson(next, R"({
        "sheets": [{
            "id": "ID-1", "number": "ACH-2024-0001", "createdAt": "2024-03-10T09:15:30Z", "day": "2024-03-10",
            "authorId": "ceo", "authorName": "Ana Pop", "history": [],
            "project": "Vila Nord", "supplier": "Dedeman", "notes": "", "neededBy": "2024-04-01",
            "status": "ordered", "currency": "RON",
            "items": [{"name": "Ciment", "qty": 10, "unit": "sac", "price": 32.5, "total": 325}],
            "total": 325, "updatedAt": "2024-03-10T09:15:30Z"}],
        "sequence": 1, "updatedAt": "2024-03-10T09:15:30Z"})"));
    // An ordered sheet has no reopenStatus to add, so a reader sees exactly what was stored.
    EXPECT_TRUE(json::equal(zel::test::viewed(filtered, next, "pemo-general")["sheets"], next["sheets"]));
}

// The number is "ACH-", the year, and the counter plus one, padded to at least four digits. The
// counter belongs to the whole store and does not restart with a new year.
TEST(PurchaseSheets, NumberTakesTheBucharestYearAndTheRunningCounter)
{
    struct Case {
        std::string store;
        registers::Clock::time_point now;
        std::string number;
        std::int64_t sequence;
    };
    // Bucharest is two hours ahead of UTC in winter: 22:30 on 31 December is already 00:30 in
    // 2025, while 21:59 is 23:59 and still 2024. A counter of 41 gives "0042", and 9999 gives
    // "10000" uncut. 3.0 passes as the whole number 3. The last row reaches the highest counter
    // that fits in 64 bits; one step further is refused below.
    const Case cases[] = {
        {R"({"sequence": 9999})", test::at(2024, 12, 31, 22, 30, 0), "ACH-2025-10000", 10000},
        {R"({"sequence": 41})", test::at(2024, 12, 31, 21, 59, 0), "ACH-2024-0042", 42},
        {R"({"sequence": 3.0})", test::at(2024, 3, 10), "ACH-2024-0004", 4},
        {R"({"sequence": 0})", test::at(2024, 3, 10), "ACH-2024-0001", 1},
        {R"({})", test::at(2024, 3, 10), "ACH-2024-0001", 1},
        {R"({"sequence": 9223372036854775806})", test::at(2024, 3, 10), "ACH-2024-9223372036854775807",
         9223372036854775807},
    };
    for (const Case& c : cases) {
        json::object next = run("save", object(savePayload("{}")), object(c.store), "ceo", test::context(c.now));
        // The stores in these cases have no sheets, so the last one is the sheet just saved.
        const json::object& sheet = next["sheets"].get_array().back().get_object();
        EXPECT_EQ(sheet.at("number"), json::value(c.number)) << c.store;
        EXPECT_EQ(next["sequence"], json::value(c.sequence)) << c.store;
    }
    // A counter that is not a whole number from 0 up is refused: read as 0 it would repeat numbers, and a
    // negative one would write "ACH-2024--004".
    for (std::string_view store : {R"({"sequence": "7"})", R"({"sequence": true})", R"({"sequence": 2.5})",
                                   R"({"sequence": null})", R"({"sequence": -5})",
                                   R"({"sequence": 9223372036854775807})", R"({"sequence": 1e300})"})
        EXPECT_EQ(refusal("save", savePayload("{}"), store, "ceo"), Invalid::payload) << store;
}

// A total sent by the page is ignored: line "c" sends 99 and gets 2 x 1.2345 = 2.469, rounded to
// 2.47. Unknown line keys such as "note" are dropped, and a missing unit becomes an empty text.
TEST(PurchaseSheets, LineTotalsAreRoundedToCentsHalfAwayFromZero)
{
    // 0.125 is exact in binary, so line "a" is a true tie: half away from zero gives 0.13, where
    // rounding half to even would give 0.12.
    json::object next = run("save", object(savePayload(R"({"items": [
        {"name": "a", "qty": 1, "price": 0.125},
        {"name": "b", "qty": 2, "price": 0},
        {"name": "c", "qty": 2, "price": 1.2345, "unit": " buc ", "note": "dropped", "total": 99}]})")), {});
    const json::object& sheet = next["sheets"].get_array()[0].get_object();
    EXPECT_TRUE(sameJson(sheet.at("items"), R"([
        {"name": "a", "qty": 1, "unit": "", "price": 0.125, "total": 0.13},
        {"name": "b", "qty": 2, "unit": "", "price": 0, "total": 0},
        {"name": "c", "qty": 2, "unit": "buc", "price": 1.2345, "total": 2.47}])"));
    // The sheet total adds the rounded line totals: 0.13 + 0 + 2.47 = 2.6. Adding the exact
    // products first would give 2.594, rounded to 2.59, and the sheet would not match its own
    // lines.
    EXPECT_TRUE(sameJson(sheet.at("total"), "2.6"));
    // Quantities and prices keep the kind they were sent with.
    EXPECT_TRUE(sheet.at("items").get_array()[0].get_object().at("qty").is_int64());
}

// The order of the steps matters: galmin can save first only because the store has no members list
// yet, and the list written next takes that right away.
TEST(PurchaseSheets, WritersFollowTheMembersList)
{
    json::object store = run("save", object(savePayload("{}")), {}, "galmin");
    // Run by ceo, the default actor. The stored list comes out sorted and without the repeated id,
    // and the saved sheet is left in place.
    store = run("syncMembers", object(R"({"members": ["pemo-general", "ardessa", "pemo-general"]})"), store);
    EXPECT_TRUE(sameJson(store["members"], R"(["ardessa", "pemo-general"])"));
    EXPECT_EQ(store["sheets"].get_array().size(), 1u);
    EXPECT_EQ(store["updatedAt"], json::value("2024-03-10T09:15:30Z"));

    // The new list replaces the default member instead of adding to it, so galmin may no longer
    // save.
    EXPECT_EQ(refusal("save", savePayload("{}"), *json::serialize(store), "galmin"), Invalid::permission);
    // pemo-general could only read before; being listed is what lets it save.
    EXPECT_EQ(refusal("save", savePayload("{}"), *json::serialize(store), "pemo-general"), std::nullopt);
    // Membership gives the right to save sheets, not to change the members.
    EXPECT_EQ(refusal("syncMembers", R"({"members": ["galmin"]})", *json::serialize(store), "pemo-general"),
              Invalid::permission);
}

// An edit takes the form fields from the page but keeps what the store owns: the number, creation
// data, author and unknown keys such as "custom". The values sent for "number" and "custom" must
// therefore have no effect.
TEST(PurchaseSheets, EditKeepsTheSheetsOwnKeysAndRecordsHistory)
{
    // Moving from ordered to delivered also records "ordered" as reopenStatus. The history entry
    // holds the sheet as it was before the save, but without its own "history" key; otherwise each
    // edit would nest all the earlier ones inside it.
    json::object next = run("save", object(savePayload(R"({"id": "S-ORD", "updatedAt": "T1",
        "number": "ACH-1999-9999", "supplier": "Arabesque", "status": "delivered", "custom": "sent"})")),
                            object(kStore), "dravotemrin");
    // Index 0 works because the edited sheet stays in its place in the list. The reference points
    // into next, which must stay alive and unchanged while it is used.
    const json::object& sheet = next["sheets"].get_array()[0].get_object();
    EXPECT_TRUE(sameJson(sheet, R"({
        "id": "S-ORD", "number": "ACH-2024-0001", "createdAt": "T0", "day": "2024-01-02", "authorId": "ceo",
        "authorName": "Ana", "custom": "kept",
        "history": [{"action": "edited", "actorId": "dravotemrin", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z",
                     "previous": {"id": "S-ORD", "number": "ACH-2024-0001", "createdAt": "T0", "day": "2024-01-02",
                                  "authorId": "ceo", "authorName": "Ana", "project": "Vila Nord",
                                  "status": "ordered", "currency": "RON", "total": 5, "updatedAt": "T1",
                                  "custom": "kept"}}],
        "project": "Vila Nord", "supplier": "Arabesque", "notes": "", "neededBy": "2024-04-01",
        "status": "delivered", "reopenStatus": "ordered", "currency": "RON",
        "items": [{"name": "Ciment", "qty": 10, "unit": "sac", "price": 32.5, "total": 325}],
        "total": 325, "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The other sheets and the store's own keys stay; no new number is drawn for an edit.
    EXPECT_EQ(next["sheets"].get_array().size(), 4u);
    // kStore starts at 4, and only a new sheet would raise it to 5.
    EXPECT_EQ(next["sequence"], json::value(4));
    EXPECT_TRUE(sameJson(next["other"], R"({"kept": true})"));
}

// Covers the accepted moves; the refused ones, such as ordered back to draft, are in the refusal
// ladder. A stored draft may be saved again as a draft, although a new sheet may not start as one.
TEST(PurchaseSheets, StatusMoves)
{
    struct Case {
        std::string id;
        std::string status;
        bool reopenStatus;  // the written sheet carries "reopenStatus"
    };
    // reopenStatus goes with the delivered status alone. S-DEL is stored with it and keeps it when
    // saved as delivered again, but loses it on returning to ordered. S-ORD gains it when
    // delivered and has none when cancelled.
    const Case cases[] = {
        {"S-DRAFT", "draft", false},
        {"S-DRAFT", "ordered", false},
        {"S-DEL", "ordered", false},
        {"S-DEL", "delivered", true},
        {"S-ORD", "delivered", true},
        {"S-ORD", "cancelled", false},
    };
    for (const Case& c : cases) {
        json::object next = run("save",
                                object(savePayload(R"({"id": ")" + c.id + R"(", "updatedAt": "T1", "status": ")" +
                                                   c.status + R"("})")),
                                object(kStore));
        for (const json::value& sheet : next["sheets"].get_array()) {
            // The other sheets keep their own statuses, so only the saved one is compared.
            if (sheet.at("id") != json::value(c.id))
                continue;
            EXPECT_EQ(sheet.at("status"), json::value(c.status)) << c.id << " " << c.status;
            EXPECT_EQ(sheet.get_object().contains("reopenStatus"), c.reopenStatus) << c.id << " " << c.status;
        }
    }
}

// An id and updatedAt are the least an edit needs to find a sheet and pass the stale check. The
// counter equals the number of sheets, as if each had drawn one number.
json::object storeWithSheets(std::size_t count)
{
    json::array sheets;
    sheets.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        sheets.push_back(json::object{{"id", "S" + std::to_string(i)}, {"updatedAt", "T1"}});
    return json::object{{"sheets", std::move(sheets)}, {"sequence", count}};
}

// The limit applies to the list after the save: 19,999 sheets and one new one just fit, while a
// new sheet on top of 20,000 is refused. An edit replaces a sheet in place, so a full store can
// still be worked on.
TEST(PurchaseSheets, AtMostTwentyThousandSheets)
{
    EXPECT_EQ(run("save", object(savePayload("{}")), storeWithSheets(19'999))["sheets"].get_array().size(),
              20'000u);
    EXPECT_THROW(run("save", object(savePayload("{}")), storeWithSheets(20'000)), Invalid);
    // An edit in a full store adds nothing and passes.
    EXPECT_NO_THROW(run("save", object(savePayload(R"({"id": "S7", "updatedAt": "T1"})")), storeWithSheets(20'000)));
}

}  // namespace
}  // namespace zel::PurchaseSheets
