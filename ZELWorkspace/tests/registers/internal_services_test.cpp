// Internal services: the view, the refusal ladder of every action and the main paths of the appointment,
// controls, the remediation round trip and the asset register.

#include "registers/internal_services.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace zel::InternalServices {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::sameJson;

// Ids accepted as a responsible person, passed with every run. "stranger" is absent, so the ladder
// cases that name it test an id which is well formed but not known.
const std::set<std::string> kKnown{"ceo", "cofounder", "pemo-general", "galmin", "ruvik", "ardessa"};

constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";

// A document the actions accept: a short name and data that starts with "data:". It is spliced as
// text into payloads, and the expected stores repeat it unchanged, so editing it means editing
// those expectations too.
constexpr std::string_view kDocument = R"({"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"})";

// A store appointed to "galmin", with one task in each state and one asset of "ruvik".
constexpr std::string_view kStore = R"({
    "administrator": "galmin",
    "appointmentHistory": [{"action": "appointed", "actorId": "ceo", "actorName": "Ana", "timestamp": "T0",
                            "note": ""}],
    "controls": [{"id": "C1", "date": "2024-03-01", "location": "Sediu"}],
    "tasks": [
        {"id": "C1:0", "person": "ruvik", "status": "pending"},
        {"id": "C1:1", "person": "ruvik", "status": "awaiting_verification"},
        {"id": "C1:2", "person": "ruvik", "status": "verified"},
        {"id": "C1:3", "person": "ruvik", "status": "pending", "history": "unreadable"},
        {"id": "C1:4", "person": "ruvik"},
        {"id": "C1:5", "person": "ardessa", "status": "returned"}],
    "assets": [{"id": "A1", "name": "Dacia", "person": "ruvik", "dates": {"itp": "2024-05-01"},
                "createdAt": "T0", "updatedAt": "T1", "history": "unreadable"},
               {"id": "A2", "name": "Telefon", "person": "ardessa"}],
    "updatedAt": "T1", "other": {"kept": true}})";

// Applies one action and returns the resulting store; a refusal leaves as a thrown Invalid. The
// store is taken by value, so a caller that passes an lvalue keeps its own copy and must assign
// the result to chain steps. The name is fixed to "Ana Pop" whoever the actor is, which is why
// every new history entry in the expectations carries that name.
json::object run(std::string_view action, const json::object& payload, json::object store,
                 std::string_view actor, registers::RegisterContext context = test::context())
{
    // The default context is built anew for each call, so its clock reads 2024-03-10T09:15:30Z and
    // its first new id is "ID-1" every time. Two runs that both create a record on one store would
    // therefore both hand out "ID-1".
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = payload, .actor = actor, .name = "Ana Pop",
                               .known = kKnown, .context = context});
}

json::object run(std::string_view action, std::string_view payload, std::string_view store,
                 std::string_view actor, registers::RegisterContext context = test::context())
{
    // The parsed payload is a temporary bound to a const reference. It lives until this full
    // expression ends, which covers the whole nested call.
    return run(action, object(payload), object(store), actor, std::move(context));
}

// Turns the outcome of a run into a value that can be compared: the Invalid that was thrown, or
// nullopt when the action was accepted. The resulting store is dropped, so this form suits checks
// of the refusal alone.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor, registers::RegisterContext context = test::context())
{
    // The lambda captures by reference and moves the context out, so it may be called only once.
    return test::refusalOf<Invalid>([&] { run(action, payload, store, actor, std::move(context)); });
}

// A control of six items: "ok" items around the given ones, which take the first places.
std::string controlPayload(std::string_view items, std::string_view date = "2024-03-10",
                           std::string_view extra = "")
{
    // The extra text goes in directly after the items value, so it has to bring its own leading
    // comma, as in ', "documents": [...]'. The default date is the day of the default context, the
    // latest day a control may carry; "2024-03-11" is already refused as tomorrow.
    return R"({"date": ")" + std::string(date) + R"(", "location": "Sediu", "items": )" + std::string(items) +
           std::string(extra) + "}";
}

// Builds an array of any length, so the count rule can be tried on both sides: 6 passes, 5 and 7
// are refused.
std::string okItems(int count)
{
    // The comma is written before every item but the first, so a count of 2 gives [{"status":
    // "ok"}, {"status": "ok"}] and a count of 0 gives a valid empty array.
    std::string items = "[";
    for (int i = 0; i < count; ++i)
        items += std::string(i ? "," : "") + R"({"status": "ok"})";
    return items + "]";
}

// Six items: the given first item, then five "ok" ones.
std::string firstItem(std::string_view item)
{
    // The tested item sits at index 0 and the count stays at six, so a refusal comes from that
    // item and not from the number of items. The same index shows up as the ":0" ending of the
    // task id when the item is a problem.
    return "[" + std::string(item) + R"(, {"status": "ok"}, {"status": "ok"}, {"status": "ok"}, {"status": "ok"},
             {"status": "ok"}])";
}

// A valid new asset, with optional text appended before the closing brace. The extra may repeat a
// key already given, such as "person" or "name"; the cases that do so rely on the parser keeping
// the later value. With ', "person": "stranger"' the asset is read as belonging to "stranger", not
// "ruvik".
std::string assetPayload(std::string_view extra = "")
{
    return R"({"name": "Dacia Logan", "category": "Autoturism", "location": "Sediu", "person": "ruvik")" +
           std::string(extra) + "}";
}

// Two kinds of view exist: the whole store, or an object holding just the "tasks" and "assets"
// whose person is the account.
TEST(InternalServices, ViewByAccount)
{
    json::object store = object(kStore);
    // Three of these accounts see everything whatever the store says; "galmin" does so only
    // because kStore names it as administrator.
    for (std::string_view account : {"ceo", "cofounder", "pemo-general", "galmin"})
        EXPECT_TRUE(json::equal(zel::test::viewed(filtered, store, account), store)) << account;
    // The narrowed view leaves out "administrator", "controls", "updatedAt" and even the unknown
    // key "other", so a key added to the store stays hidden from ordinary accounts unless the
    // filter is changed.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "ardessa"), R"({
        "tasks": [{"id": "C1:5", "person": "ardessa", "status": "returned"}],
        "assets": [{"id": "A2", "name": "Telefon", "person": "ardessa"}]})"));
    // An account with no entries still receives both keys as empty arrays, so a reader need not
    // test for their presence.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "nobody"), R"({"tasks": [], "assets": []})"));
    // Viewing tolerates a malformed store where a change would refuse it. The number inside
    // "tasks" is skipped, and "assets" given as an object counts as empty even though its person
    // matches the account.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"tasks": [1], "assets": {"person": "ardessa"}})"), "ardessa"),
                         R"({"tasks": [], "assets": []})"));
    // Without an appointment only the fixed accounts see everything.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"administrator": 5, "controls": []})"), "galmin"),
                         R"({"tasks": [], "assets": []})"));
    // The administrator is read from the store and compared exactly, so a difference in letter
    // case is enough to fail.
    EXPECT_TRUE(administrator(object(R"({"administrator": "galmin"})"), "galmin"));
    EXPECT_FALSE(administrator(object(R"({"administrator": "galmin"})"), "Galmin"));
    // Oversight takes only the account and never looks at a store, so being appointed does not
    // confer it.
    EXPECT_FALSE(oversight("galmin"));
}

// Table of refused calls with the kind of refusal each must give. The kind matters as much as the
// refusal: a wrong person or state gives permission, unreadable data gives payload, and missing
// support for a finding or remedy gives evidence. Bad top-level control fields, such as the date,
// location or item count, also count as permission.
TEST(InternalServices, RefusalLadder)
{
    // Held as std::string because the cases build their payloads with + and each Case owns a copy
    // of its store.
    const std::string store(kStore);
    const std::string doc(kDocument);
    // The data part has the "data:" prefix, so the 201 character name is the only fault and the
    // refusal can be pinned on it.
    const std::string longName = R"({"name": ")" + std::string(201, 'n') + R"(", "data": "data:,AAAA"})";
    // The store is part of each case, so a row can replace the common one with a store whose
    // history, controls, assets or tasks cannot be read.
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string actor;
        Invalid expected;
        std::string store;
    };
    // Most rows break one rule, but some break two to fix the order of checks. In "control bad
    // document before bad item" the document lacks its prefix and the "na" item lacks a note;
    // payload is expected, so documents are checked before items. In "items walked in order" item
    // 0 lacks its note and item 1 has status "?"; evidence is expected, so item 0 is fully judged
    // before item 1 is read. Reordering checks in the code can change these results without making
    // any bad call pass.
    const Case cases[] = {
        {"unknown action", "Appoint", R"({"person": "ruvik"})", "ceo", Invalid::payload, store},

        {"appoint by the administrator", "appoint", R"({"person": "ruvik"})", "galmin", Invalid::permission, store},
        {"appoint an unknown person", "appoint", R"({"person": "stranger"})", "ceo", Invalid::permission, store},
        {"appoint without person", "appoint", "{}", "cofounder", Invalid::permission, store},
        {"appoint over unreadable history", "appoint", R"({"person": "ruvik"})", "ceo", Invalid::payload,
         R"({"appointmentHistory": {}})"},

        {"control by ceo", "control", controlPayload(okItems(6)), "ceo", Invalid::permission, store},
        {"control date not a day", "control", controlPayload(okItems(6), "2024-02-30"), "pemo-general",
         Invalid::permission, store},
        {"control date without zeros", "control", controlPayload(okItems(6), "2024-3-1"), "pemo-general",
         Invalid::permission, store},
        {"control tomorrow", "control", controlPayload(okItems(6), "2024-03-11"), "pemo-general",
         Invalid::permission, store},
        {"control without location", "control", R"({"date": "2024-03-10", "location": " ", "items": )" +
         okItems(6) + "}", "pemo-general", Invalid::permission, store},
        {"control of five items", "control", controlPayload(okItems(5)), "pemo-general", Invalid::permission,
         store},
        {"control of seven items", "control", controlPayload(okItems(7)), "pemo-general", Invalid::permission,
         store},
        {"control items not objects", "control", controlPayload(R"([1, 2, 3, 4, 5, 6])"), "pemo-general",
         Invalid::permission, store},
        {"control document name 201", "control", controlPayload(okItems(6), "2024-03-10",
         R"(, "documents": [)" + longName + "]"), "pemo-general", Invalid::payload, store},
        {"control bad document before bad item", "control", controlPayload(firstItem(R"({"status": "na"})"),
         "2024-03-10", R"(, "documents": [{"name": "a", "data": "AAAA"}])"), "pemo-general", Invalid::payload,
         store},
        {"item status unknown", "control", controlPayload(firstItem(R"({"status": "OK"})")), "pemo-general",
         Invalid::payload, store},
        {"item status missing", "control", controlPayload(firstItem("{}")), "pemo-general", Invalid::payload,
         store},
        {"problem without person", "control", controlPayload(firstItem(
         R"({"status": "problem", "deadline": "2024-03-20", "note": "x"})")), "pemo-general", Invalid::evidence,
         store},
        {"problem of an unknown person", "control", controlPayload(firstItem(
         R"({"status": "problem", "person": "stranger", "deadline": "2024-03-20", "note": "x"})")),
         "pemo-general", Invalid::evidence, store},
        {"problem deadline not a day", "control", controlPayload(firstItem(
         R"({"status": "problem", "person": "ruvik", "deadline": "2024-02-30", "note": "x"})")), "pemo-general",
         Invalid::evidence, store},
        {"problem note blank", "control", controlPayload(firstItem(
         R"({"status": "problem", "person": "ruvik", "deadline": "2024-03-20", "note": " "})")), "pemo-general",
         Invalid::evidence, store},
        {"na without note", "control", controlPayload(firstItem(R"({"status": "na"})")), "pemo-general",
         Invalid::evidence, store},
        {"na note not a text", "control", controlPayload(firstItem(R"({"status": "na", "note": 1})")),
         "pemo-general", Invalid::evidence, store},
        {"items walked in order", "control", controlPayload(R"([{"status": "na"}, {"status": "?"}, {}, {}, {}, {}])"),
         "pemo-general", Invalid::evidence, store},
        {"control over unreadable controls", "control", controlPayload(okItems(6)), "pemo-general",
         Invalid::payload, R"({"controls": [[]]})"},

        {"remedy of an unknown task", "remedy", R"({"id": "C9:0", "note": "x", "documents": [)" + doc + "]}",
         "ruvik", Invalid::payload, store},
        {"remedy without note", "remedy", R"({"id": "C1:0", "note": " ", "documents": [)" + doc + "]}", "ruvik",
         Invalid::payload, store},
        {"remedy by another person", "remedy", R"({"id": "C1:0", "note": "x", "documents": [)" + doc + "]}",
         "ardessa", Invalid::permission, store},
        {"remedy awaiting verification", "remedy", R"({"id": "C1:1", "note": "x", "documents": [)" + doc + "]}",
         "ruvik", Invalid::permission, store},
        {"remedy verified", "remedy", R"({"id": "C1:2", "note": "x", "documents": [)" + doc + "]}", "ruvik",
         Invalid::permission, store},
        {"remedy without status", "remedy", R"({"id": "C1:4", "note": "x", "documents": [)" + doc + "]}", "ruvik",
         Invalid::permission, store},
        {"remedy without documents", "remedy", R"({"id": "C1:0", "note": "x", "documents": []})", "ruvik",
         Invalid::evidence, store},
        {"remedy with a bad document", "remedy", R"({"id": "C1:0", "note": "x", "documents": [)" + longName + "]}",
         "ruvik", Invalid::payload, store},
        {"remedy with unreadable history", "remedy", R"({"id": "C1:3", "note": "x", "documents": [)" + doc + "]}",
         "ruvik", Invalid::payload, store},
        {"verify by ceo", "verify", R"({"id": "C1:1", "note": "x"})", "ceo", Invalid::permission, store},
        {"verify a pending task", "verify", R"({"id": "C1:0", "note": "x"})", "pemo-general", Invalid::permission,
         store},
        {"return a verified task", "return", R"({"id": "C1:2", "note": "x"})", "pemo-general",
         Invalid::permission, store},
        {"return without note", "return", R"({"id": "C1:1"})", "pemo-general", Invalid::payload, store},

        {"asset by a task person", "asset", assetPayload(), "ruvik", Invalid::permission, store},
        {"asset by oversight only", "asset", assetPayload(), "pemo-general", Invalid::permission, store},
        {"asset of an unknown person", "asset", assetPayload(R"(, "person": "stranger")"), "galmin",
         Invalid::permission, store},
        {"asset without name", "asset", assetPayload(R"(, "name": "  ")"), "galmin", Invalid::permission, store},
        {"asset without location", "asset", assetPayload(R"(, "location": null)"), "galmin", Invalid::permission,
         store},
        {"asset category unknown", "asset", assetPayload(R"(, "category": "autoturism")"), "galmin",
         Invalid::permission, store},
        {"asset date not a day", "asset", assetPayload(R"(, "dates": {"itp": "2024-02-30"})"), "galmin",
         Invalid::payload, store},
        {"asset date of 11 characters", "asset", assetPayload(R"(, "dates": {"itp": "2024-02-01 "})"), "galmin",
         Invalid::payload, store},
        {"asset document without prefix", "asset", assetPayload(R"(, "documents": [{"name": "a", "data": "AAAA"}])"),
         "galmin", Invalid::payload, store},
        {"asset update with unreadable history", "asset", assetPayload(R"(, "id": "A1")"), "galmin",
         Invalid::payload, store},
        {"asset over unreadable assets", "asset", assetPayload(), "ceo", Invalid::payload, R"({"assets": [2]})"},

        {"any change over unreadable tasks", "appoint", R"({"person": "ruvik"})", "ceo", Invalid::payload,
         R"({"tasks": "unreadable"})"},
    };
    // An accepted call yields nullopt, which differs from every expected value, so a missing
    // refusal fails as clearly as a wrong one. The label tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// Follows the rights of one account through being appointed and then replaced. There is a single
// administrator at a time, while the history keeps both appointments.
TEST(InternalServices, AppointmentsReplaceTheAdministrator)
{
    // Starting from an empty store shows which keys an appointment creates. Person and note are
    // trimmed, and an empty "tasks" array appears although the action does not concern tasks. This
    // fits the last ladder row, where an appointment is refused because "tasks" cannot be read.
    json::object store = run("appoint", R"({"person": " galmin ", "note": " prima "})", "{}", "ceo");
    EXPECT_TRUE(sameJson(store, R"({
        "appointmentHistory": [{"action": "appointed", "actorId": "ceo", "actorName": "Ana Pop",
                                "timestamp": "2024-03-10T09:15:30Z", "note": "prima"}],
        "administrator": "galmin", "tasks": [], "updatedAt": "2024-03-10T09:15:30Z"})"));
    EXPECT_TRUE(json::equal(zel::test::viewed(filtered, store, "galmin"), store));
    // Only the right to act is checked here. The store is copied into the call and the result
    // dropped, so no asset is carried into the next steps.
    EXPECT_NO_THROW(run("asset", object(assetPayload()), store, "galmin"));

    // The second appointment comes from the other account allowed to appoint and needs no prior
    // removal of "galmin".
    store = run("appoint", object(R"({"person": "ardessa"})"), store, "cofounder");
    EXPECT_EQ(store["administrator"], json::value("ardessa"));
    EXPECT_EQ(store["appointmentHistory"].get_array().size(), 2u);
    // A note left out of the payload is recorded as an empty text, so each history entry has the
    // key.
    EXPECT_EQ(store["appointmentHistory"].get_array()[1].at("note"), json::value(""));
    // Replacement takes effect at once: "galmin" falls back to the narrowed view, and the same
    // asset call that passed above now throws.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "galmin"), R"({"tasks": [], "assets": []})"));
    EXPECT_THROW(run("asset", object(assetPayload()), store, "galmin"), Invalid);
}

// Only items with status "problem" open tasks; the control itself keeps all six items as they were
// sent.
TEST(InternalServices, ControlOpensATaskForEveryProblem)
{
    // Mixes items at the edges of the checks. Item "c" passes because "na" needs a note that is a
    // text, and a blank one is enough, whereas a problem with a blank note is refused. Item "d"
    // passes with a number as its note, since the note of an "ok" item is not checked.
    const std::string payload = R"({"date": "2024-03-10", "location": " Sediu ", "note": " lunar ",
        "documents": [)" + std::string(kDocument) + R"(],
        "items": [
            {"key": "a", "status": "ok"},
            {"key": "b", "status": "problem", "person": "ruvik", "deadline": "2024-03-20",
             "note": " stingător expirat ", "label": "Stingătoare"},
            {"key": "c", "status": "na", "note": " "},
            {"key": "d", "status": "ok", "note": 5},
            {"key": "e", "status": "problem", "person": "ardessa", "deadline": "2024-03-25", "note": "ușă"},
            {"key": "f", "status": "ok"}]})";
    // The run begins without "controls" or "tasks", so both arrays have to be created, and the
    // unrelated key "other" must survive.
    json::object next = run("control", payload, R"({"other": 1})", "pemo-general");
    // A task id is the control id, a colon and the item's zero-based position among all items, not
    // among the problems: items 1 and 4 give "ID-1:1" and "ID-1:4". Each task gets its own copy of
    // the control's documents. The payload's note is trimmed to "lunar" and goes to the task
    // history, not to the control, while an item's note keeps its spaces. Item "e" has no label,
    // so its task takes the default title.
    EXPECT_TRUE(sameJson(next, R"({
        "other": 1,
        "controls": [{
            "id": "ID-1", "date": "2024-03-10", "location": "Sediu",
            "items": [
                {"key": "a", "status": "ok"},
                {"key": "b", "status": "problem", "person": "ruvik", "deadline": "2024-03-20",
                 "note": " stingător expirat ", "label": "Stingătoare"},
                {"key": "c", "status": "na", "note": " "},
                {"key": "d", "status": "ok", "note": 5},
                {"key": "e", "status": "problem", "person": "ardessa", "deadline": "2024-03-25", "note": "ușă"},
                {"key": "f", "status": "ok"}],
            "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"}],
            "actorId": "pemo-general", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"}],
        "tasks": [
            {"id": "ID-1:1", "control": "ID-1", "person": "ruvik", "title": "Stingătoare", "location": "Sediu",
             "deadline": "2024-03-20", "note": " stingător expirat ",
             "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"}],
             "status": "pending", "createdAt": "2024-03-10T09:15:30Z",
             "history": [{"action": "remediation_assigned", "actorId": "pemo-general", "actorName": "Ana Pop",
                          "timestamp": "2024-03-10T09:15:30Z", "note": "lunar"}]},
            {"id": "ID-1:4", "control": "ID-1", "person": "ardessa", "title": "Remediere administrativă",
             "location": "Sediu", "deadline": "2024-03-25", "note": "ușă",
             "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"}],
             "status": "pending", "createdAt": "2024-03-10T09:15:30Z",
             "history": [{"action": "remediation_assigned", "actorId": "pemo-general", "actorName": "Ana Pop",
                          "timestamp": "2024-03-10T09:15:30Z", "note": "lunar"}]}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));

    // A label of any kind is the title as sent; new tasks follow the stored ones.
    next = run("control", controlPayload(firstItem(
        R"({"status": "problem", "person": "ruvik", "deadline": "2024-03-20", "note": "x", "label": null})")),
        kStore, "pemo-general");
    // A reference into next, so next must not be reassigned while the checks below use it.
    const json::array& tasks = next["tasks"].get_array();
    // ASSERT stops the test here if the size is wrong, because index 6 below would otherwise reach
    // past the end. Six stored tasks plus one new one make seven.
    ASSERT_EQ(tasks.size(), 7u);
    EXPECT_EQ(tasks[6].at("id"), json::value("ID-1:0"));
    // The default title applies only when the label is absent. A label that is present but null is
    // copied as null.
    EXPECT_TRUE(tasks[6].at("title").is_null());
    EXPECT_EQ(next["controls"].get_array().size(), 2u);
}

// The control date is a local calendar day while the clock and stamps are in UTC, so comparing it
// with the UTC day would refuse a valid control made shortly after local midnight.
TEST(InternalServices, ControlDateIsCheckedAgainstTheBucharestDay)
{
    // 22:30 UTC on 10 March is already 11 March in Bucharest; 21:30 UTC is not.
    const std::string eleventh = controlPayload(okItems(6), "2024-03-11");
    // Romania is two hours ahead of UTC on this date, as summer time starts at the end of March.
    // 22:30 UTC is 00:30 on the 11th, so the date is today and nothing is refused.
    EXPECT_EQ(refusal("control", eleventh, "{}", "pemo-general", test::context(test::at(2024, 3, 10, 22, 30, 0))),
              std::nullopt);
    // One hour earlier it is 23:30 on the 10th in Bucharest, so the 11th is still tomorrow.
    EXPECT_EQ(refusal("control", eleventh, "{}", "pemo-general", test::context(test::at(2024, 3, 10, 21, 30, 0))),
              Invalid::permission);
}

// Takes one task from pending through a remedy, a return, a second remedy and a verification. The
// order is binding: return and verify are refused on a pending task, and a remedy is refused while
// one awaits verification.
TEST(InternalServices, RemediationRoundTrip)
{
    // The id carries spaces on purpose of the check: it must be trimmed before the lookup, or
    // "C1:0" would not be found and the call refused as payload.
    const std::string remedy =
        R"({"id": " C1:0 ", "note": " reparat ", "documents": [)" + std::string(kDocument) + "]}";
    json::object store = run("remedy", remedy, kStore, "ruvik");
    // This return passes only if the remedy before it moved the task out of pending, so that
    // change is tested here without reading the status.
    store = run("return", object(R"({"id": "C1:0", "note": "incomplet"})"), store, "pemo-general");
    EXPECT_EQ(store["tasks"].get_array()[0].at("status"), json::value("returned"));
    // The same payload is accepted again, since a returned task is open to its person just like a
    // pending one.
    store = run("remedy", object(remedy), store, "ruvik");
    // The later clock separates this step from the others: only the verify entry, the verification
    // and the update times may show 11 March.
    store = run("verify", object(R"({"id": "C1:0", "note": "bun"})"), store, "pemo-general",
                test::context(test::at(2024, 3, 11, 8, 0, 0)));
    // The stored task had no history, so the first remedy starts one and each step appends to it.
    // The documents and result are replaced instead: after two remedies there is still one
    // document, and "result" holds the trimmed note of the last remedy.
    EXPECT_TRUE(sameJson(store["tasks"].get_array()[0], R"({
        "id": "C1:0", "person": "ruvik", "status": "verified",
        "remedyDocuments": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"}], "result": "reparat",
        "history": [
            {"action": "remedy", "actorId": "ruvik", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
             "note": "reparat"},
            {"action": "return", "actorId": "pemo-general", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "incomplet"},
            {"action": "remedy", "actorId": "ruvik", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
             "note": "reparat"},
            {"action": "verify", "actorId": "pemo-general", "actorName": "Ana Pop",
             "timestamp": "2024-03-11T08:00:00Z", "note": "bun"}],
        "updatedAt": "2024-03-11T08:00:00Z",
        "verification": {"actorId": "pemo-general", "actorName": "Ana Pop", "note": "bun",
                         "timestamp": "2024-03-11T08:00:00Z"}})"));
    EXPECT_EQ(store["updatedAt"], json::value("2024-03-11T08:00:00Z"));
    // Verified is a final state for the person; a further remedy is refused even with a complete
    // payload.
    EXPECT_THROW(run("remedy", object(remedy), store, "ruvik"), Invalid);
    // The other tasks and the store's own keys are untouched.
    json::object before = object(kStore);
    // Index 5 is "C1:5", a task of another person. Comparing it with a fresh parse of kStore shows
    // that four changes to its neighbour left it alone.
    EXPECT_TRUE(json::equal(store["tasks"].get_array()[5], before["tasks"].get_array()[5]));
    EXPECT_TRUE(sameJson(store["other"], R"({"kept": true})"));
}

// One action both registers and updates; whether the id matches a stored asset decides which.
TEST(InternalServices, AssetRegisteredThenUpdated)
{
    // The id "A9" matches nothing, as the store has no assets yet, so a new asset is made under
    // the generated "ID-1" and the sent id is discarded. An empty date such as "rca" is accepted,
    // although a non-empty text that is not a day is refused.
    json::object store = run("asset", assetPayload(R"(, "id": "A9", "reference": " B-01-ZEL ", "note": "nou",
        "dates": {"itp": "2024-05-01", "rca": ""}, "documents": [)" + std::string(kDocument) + "]"),
                             R"({"administrator": "galmin"})", "galmin");
    // The first history entry has nothing to look back on, so its previous dates are an empty
    // object and its previous responsible an empty text. The payload's note is kept only in the
    // history, not on the asset.
    EXPECT_TRUE(sameJson(store, R"({
        "administrator": "galmin",
        "assets": [{
            "id": "ID-1", "name": "Dacia Logan", "category": "Autoturism", "location": "Sediu", "person": "ruvik",
            "reference": "B-01-ZEL", "dates": {"itp": "2024-05-01", "rca": ""},
            "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,AAAA"}],
            "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z",
            "history": [{"action": "asset_registered", "actorId": "galmin", "actorName": "Ana Pop",
                         "timestamp": "2024-03-10T09:15:30Z", "note": "nou", "previousDates": {},
                         "previousResponsible": ""}]}],
        "tasks": [], "updatedAt": "2024-03-10T09:15:30Z"})"));

    // Now the id matches, so the asset is updated. The payload leaves out reference, documents and
    // note, and it puts a number among the dates.
    store = run("asset", object(R"({"id": "ID-1", "name": "Dacia", "category": "Contract / abonament / întreținere",
        "location": "Depozit", "person": "ardessa", "dates": {"itp": "2025-05-01", "km": 120000}})"), store, "ceo",
                test::context(test::at(2024, 4, 1, 10, 0, 0)));
    // An update replaces the asset's fields rather than merging them: the omitted reference
    // becomes "" and the documents an empty array. The number under "km" makes the whole dates
    // object read as empty, so the valid "itp" is not kept either. What was there before survives
    // only in the new history entry, which holds the old dates and "ruvik". The id and createdAt
    // stay as registered.
    EXPECT_TRUE(sameJson(store["assets"], R"([{
        "id": "ID-1", "name": "Dacia", "category": "Contract / abonament / întreținere", "location": "Depozit",
        "person": "ardessa", "reference": "", "dates": {}, "documents": [],
        "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-04-01T10:00:00Z",
        "history": [
            {"action": "asset_registered", "actorId": "galmin", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "nou", "previousDates": {}, "previousResponsible": ""},
            {"action": "asset_updated", "actorId": "ceo", "actorName": "Ana Pop",
             "timestamp": "2024-04-01T10:00:00Z", "note": "", "previousDates": {"itp": "2024-05-01", "rca": ""},
             "previousResponsible": "ruvik"}]}])"));
    // The view of the new person holds the asset.
    EXPECT_EQ(zel::test::viewed(filtered, store, "ardessa")["assets"].get_array().size(), 1u);
    // The former person loses sight of the asset, although the history still names that person as
    // the previous responsible: the view goes by the current person alone.
    EXPECT_TRUE(zel::test::viewed(filtered, store, "ruvik")["assets"].get_array().empty());
}

}  // namespace
}  // namespace zel::InternalServices
