// The hotel dashboard: rights and view, the refusal ladder of each action, and the main paths of "settings",
// "occupancy", "receipts", "event" and "syncMembers". The clock stands at 2024-03-10 11:15:30 in Bucharest.

#include "registers/hotel_dashboard.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::HotelDashboard {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Invalid itself. Inside the unnamed namespace below it would not be found, and failures would
// show the reason in a less readable form.
void PrintTo(Invalid reason, std::ostream* out)
{
    // Indexed by the numeric value of the reason, so the names must follow the order of the
    // enumerators. A reason added to Invalid needs its name here too, or the lookup reads past the
    // end.
    constexpr const char* names[] = {"permission", "payload", "conflict", "capacity", "storage"};
    *out << names[static_cast<int>(reason)];
}

namespace {

using test::object;
using test::sameJson;

// The day in Bucharest at the default clock. It is the id of the occupancy record that "occupancy"
// changes and the last day "receipts" accepts.
constexpr std::string_view kToday = "2024-03-10";
// The same moment in UTC, two hours behind Bucharest time, as it is written into stamps and
// history entries.
constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";

// 20 rooms; yesterday 18 occupied, today 10; one receipt day and one event.
constexpr std::string_view kStore = R"({
    "schemaVersion": 1, "members": ["ruvik"], "updatedAt": "T1", "extra": {"kept": true},
    "settings": {"totalRooms": 20, "revision": 2, "history": [{"action": "capacity_saved"}]},
    "occupancy": [
        {"id": "2024-03-09", "occupied": 18, "totalRooms": 20, "notes": "", "revision": 1, "history": []},
        {"id": "2024-03-10", "occupied": 10, "totalRooms": 20, "notes": "", "revision": 1, "history": []}],
    "receipts": [{"id": "2024-03-01", "hotel": 5, "restaurant": 6, "notes": "", "revision": 1, "history": []}],
    "events": [{"id": "E-1", "date": "2024-05-01", "time": "", "name": "Nuntă", "client": "Ion",
                "type": "nuntă", "people": 80, "status": "offer", "currency": "RON", "value": 1000,
                "notes": "", "revision": 1, "history": [], "authorId": "ruvik", "authorName": "Ruvik",
                "createdAt": "T0"}]})";

// A valid new event as the page sends it, with the keys of patch replacing or added to its own; a null value
// removes the key.
json::object eventWith(std::string_view patch = "{}")
{
    // The odd values serve the tests: the blanks around "name" and "notes" have to be trimmed, and
    // 1500.555 has to be rounded to 1500.56. With revision 0 and no "id", the payload asks for a
    // new event.
    json::object event = object(R"({"revision": 0, "date": "2024-06-01", "time": "18:30", "name": " Botez ",
        "client": "Maria", "type": "botez", "people": 40, "status": "confirmed", "currency": "EUR",
        "value": 1500.555, "notes": "  cu meniu  "})");
    for (const auto& [key, value] : object(patch)) {
        // Erasing lets a row test a missing key. The price is that a real null can never be sent
        // through this helper.
        if (value.is_null())
            event.erase(key);
        else
            event[key] = value;
    }
    return event;
}

json::object eventPayload(std::string_view patch = "{}")
{
    json::object payload;
    payload.emplace("event", eventWith(patch));
    return payload;
}

// Every action in these tests passes through here to apply(), which returns the next store or
// throws an Invalid. The name is "Ana Pop" whoever acts, so "actorName" and "authorName" in the
// results say nothing about the account; look at "actorId" and "authorId" for that.
json::object run(std::string_view action, const json::object& payload, json::object store,
                 std::string_view actor = "ceo", registers::RegisterContext context = test::context())
{
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = payload, .actor = actor, .name = "Ana Pop",
                               .context = context});
}

// Turns the thrown reason into a value that tables can compare; std::nullopt means the action was
// accepted. The store is given as text and parsed on each call, so one row cannot affect the next.
std::optional<Invalid> refusal(std::string_view action, const json::object& payload,
                               std::string_view store = kStore, std::string_view actor = "ceo",
                               registers::RegisterContext context = test::context())
{
    try {
        // The resulting store is dropped on purpose. Tests that care about its content call run()
        // directly.
        run(action, payload, object(store), actor, context);
    } catch (Invalid reason) {
        // Only Invalid is caught. Any other exception leaves the helper and fails the test instead
        // of passing for a refusal.
        return reason;
    }
    return std::nullopt;
}

// Reading and writing are separate rights: members and management have both, pemo-general only
// reads, and galmin has neither.
TEST(HotelDashboard, ViewByAccount)
{
    // "%s" marks the place of the one value that differs between readers, so both variants are
    // made from a single text.
    constexpr std::string_view initialView = R"({
        "settings": {"totalRooms": 24, "revision": 0, "history": []}, "occupancy": [], "events": [],
        "receipts": [], "members": ["ruvik", "ilmarenta", "chef-quilo"], "canWrite": %s, "updatedAt": ""})";
    // Works on a copy, so the pattern can be filled again on the next call. The 2 is the length of
    // "%s"; if the mark were missing, replace() would throw, as find() would return npos.
    auto view = [&](const char* canWrite) {
        std::string text(initialView);
        return text.replace(text.find("%s"), 2, canWrite);
    };
    // The first three are the default members. ceo and dravo-temrin are not on that list and get
    // "canWrite" true all the same.
    for (const char* member : {"ruvik", "ilmarenta", "chef-quilo", "ceo", "dravo-temrin"}) {
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), member), view("true"))) << member;
        EXPECT_TRUE(canRead(member, initial()));
    }
    // The content is the same as for a member; only "canWrite" differs.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), "pemo-general"), view("false")));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), "galmin"), "{}"));
    // canRead() has to agree with the view: whoever gets "{}" above is also told that reading is
    // not allowed.
    EXPECT_FALSE(canRead("galmin", initial()));

    // An empty or partial store shows the initial settings and empty lists; "schemaVersion" and unknown keys
    // stay hidden.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"schemaVersion": 1, "x": 1})"), "ceo"), view("true")));
    // The expected value is a JSON text, so the inner quotes belong to it. The stored stamp is
    // shown as it is, where an absent one is shown as "".
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kStore), "ruvik").at("updatedAt"), R"("T1")"));
}

// An empty list is a decision and stays empty; only a missing one is filled with the defaults.
// SettingsOnTheInitialStore shows the other side, where ruvik may write to a store that has no
// "members" key.
TEST(HotelDashboard, AnEmptyMembersListTakesTheDefaultMembersRights)
{
    const json::object store = object(R"({"members": []})");
    EXPECT_FALSE(canRead("ruvik", store));
    // Management and pemo-general do not depend on the list, so emptying it cannot lock them out.
    EXPECT_TRUE(canWrite("ceo", store));
    EXPECT_TRUE(canRead("pemo-general", store));
    EXPECT_FALSE(canWrite("pemo-general", store));
    // The same rule seen through an action: revision 0 fits a store without settings, so the
    // missing right is what refuses it.
    EXPECT_EQ(refusal("settings", object(R"({"revision": 0, "totalRooms": 3})"), R"({"members": []})", "ruvik"),
              Invalid::permission);
}

// The rows fix the order of the checks: first the right to write, then the action name, then the
// extra right "syncMembers" asks for. So galmin gets Invalid::permission for "archive" and ceo
// gets Invalid::payload for it.
TEST(HotelDashboard, RightsAndActionNames)
{
    struct Case {
        std::string_view actor;
        std::string_view action;
        std::optional<Invalid> refusal;
    } cases[] = {
        {"pemo-general", "settings", Invalid::permission},
        {"pemo-general", "syncMembers", Invalid::permission},
        {"galmin", "occupancy", Invalid::permission},
        {"galmin", "archive", Invalid::permission},  // no rights: refused before the name is looked at
        {"ceo", "archive", Invalid::payload},
        {"ruvik", "Settings", Invalid::payload},
        {"ruvik", "syncMembers", Invalid::permission},  // a member, not management
        {"ruvik", "settings", std::nullopt},
    };
    // One payload serves all rows: "revision" and "totalRooms" fit "settings" on kStore, and
    // "members" fits "syncMembers". What differs is the actor and the action.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, object(R"({"revision": 2, "totalRooms": 20, "members": ["a"]})"), kStore,
                          c.actor),
                  c.refusal)
            << c.actor << " " << c.action;
}

// A store without keys is completed with the defaults before the change, so the first save writes
// out all lists and the schema version, not just the settings.
TEST(HotelDashboard, SettingsOnTheInitialStore)
{
    const json::object next =
        run("settings", object(R"({"revision": 0, "totalRooms": 30})"), json::object(), "ruvik");
    // "previous" holds the default 24 rooms at revision 0 but leaves out the old history, so
    // entries do not nest inside one another as saves add up.
    EXPECT_TRUE(sameJson(next, R"({
        "schemaVersion": 1, "members": ["ruvik", "ilmarenta", "chef-quilo"], "occupancy": [], "events": [],
        "receipts": [], "updatedAt": "2024-03-10T09:15:30Z",
        "settings": {"totalRooms": 30, "revision": 1,
            "history": [{"action": "capacity_saved", "actorId": "ruvik", "actorName": "Ana Pop",
                         "timestamp": "2024-03-10T09:15:30Z",
                         "previous": {"totalRooms": 24, "revision": 0}}],
            "createdAt": "2024-03-10T09:15:30Z", "authorId": "ruvik", "authorName": "Ana Pop",
            "updatedAt": "2024-03-10T09:15:30Z", "actorId": "ruvik", "actorName": "Ana Pop"}})"));
}

// The stored settings are at revision 2, so a row that sends 2 gets past the conflict check and is
// judged on its room count.
TEST(HotelDashboard, SettingsLadder)
{
    struct Case {
        std::string_view payload;
        std::optional<Invalid> refusal;
    } cases[] = {
        {R"({"revision": 1, "totalRooms": 30})", Invalid::conflict},
        {R"({"totalRooms": 30})", Invalid::payload},
        {R"({"revision": 2})", Invalid::payload},
        {R"({"revision": 2, "totalRooms": 1001})", Invalid::payload},
        {R"({"revision": 2, "totalRooms": 12.5})", Invalid::payload},
        {R"({"revision": 2, "totalRooms": "30"})", Invalid::payload},
        {R"({"revision": 2, "totalRooms": 9})", Invalid::capacity},  // today holds 10
        {R"({"revision": 2, "totalRooms": 10})", std::nullopt},      // yesterday's 18 does not count
        {R"({"revision": 2, "totalRooms": 1000})", std::nullopt},
    };
    // The room count is held against today's record alone: 9 is below the 10 occupied rooms and is
    // refused, 10 just fits, and the 18 of yesterday plays no part. The upper bound is inclusive,
    // with 1000 accepted and 1001 refused.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("settings", object(c.payload)), c.refusal) << c.payload;

    const json::object next = run("settings", object(R"({"revision": 2, "totalRooms": 10})"), object(kStore));
    EXPECT_EQ(next.at("settings").at("totalRooms"), json::value(10));
    // Stored revision 2 plus one.
    EXPECT_EQ(next.at("settings").at("revision"), json::value(3));
    // The stored "capacity_saved" entry is kept beside the new one.
    EXPECT_EQ(next.at("settings").at("history").get_array().size(), 2u);
    // A key that the view hides still has to survive a save, or data would be lost without anyone
    // seeing it.
    EXPECT_TRUE(sameJson(next.at("extra"), R"({"kept": true})"));
}

// The payload names no day; the clock picks the record. The stored room count of 20 is itself
// allowed, and 21 gives Invalid::capacity, a reason of its own beside the Invalid::payload for
// values that are no whole number from zero up.
TEST(HotelDashboard, OccupancyIsTodaysAndNeverAboveTheRooms)
{
    struct Case {
        std::string_view payload;
        std::optional<Invalid> refusal;
    } cases[] = {
        {R"({"revision": 0, "occupied": 5})", Invalid::conflict},  // today's record is at revision 1
        {R"({"revision": 1, "occupied": 21})", Invalid::capacity},
        {R"({"revision": 1, "occupied": 12.5})", Invalid::payload},
        {R"({"revision": 1, "occupied": -1})", Invalid::payload},
        {R"({"revision": 1, "occupied": true})", Invalid::payload},
        {R"({"revision": 1, "occupied": 5, "notes": 4})", Invalid::payload},
        {R"({"revision": 1, "occupied": 20})", std::nullopt},
    };
    // "true" is among the rows so that a boolean is not taken for 1.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("occupancy", object(c.payload)), c.refusal) << c.payload;

    // Revision 1 is that of today's stored record, so this replaces it and does not add a day.
    const json::object next =
        run("occupancy", object(R"({"revision": 1, "occupied": 20, "notes": " plin \n"})"), object(kStore));
    const json::array& days = next.at("occupancy").get_array();
    // ASSERT and not EXPECT, because the lines below index into the list and must not run if it is
    // shorter.
    ASSERT_EQ(days.size(), 2u);
    EXPECT_TRUE(sameJson(days[0], *json::serialize(object(kStore).at("occupancy").at(0))));  // yesterday as it was
    const json::object& today = days[1].get_object();
    EXPECT_EQ(today.at("id"), json::value(kToday));
    EXPECT_EQ(today.at("occupied"), json::value(20));
    EXPECT_EQ(today.at("notes"), json::value("plin"));
    // Stored revision 1 plus one; the next save of the day has to send 2.
    EXPECT_EQ(today.at("revision"), json::value(2));
    // The earlier state is kept whole except for its history, so the 10 rooms reported before can
    // still be read.
    EXPECT_TRUE(sameJson(today.at("history").at(0).at("previous"),
                         R"({"id": "2024-03-10", "occupied": 10, "totalRooms": 20, "notes": "", "revision": 1})"));
}

// Revision 0 means "no record yet". It is accepted once for a day and conflicts from then on,
// which catches two people who both open the page before the first save.
TEST(HotelDashboard, OccupancyOfANewDayIsAppendedAndASecondNewSaveConflicts)
{
    // On the 11th the store has no record for the day, although it has one for the 10th at
    // revision 1.
    const registers::RegisterContext nextDay = test::context(test::at(2024, 3, 11));
    const json::object first =
        run("occupancy", object(R"({"revision": 0, "occupied": 20})"), object(kStore), "ruvik", nextDay);
    const json::array& days = first.at("occupancy").get_array();
    ASSERT_EQ(days.size(), 3u);
    // A first save has an empty "previous", and author and last actor are the same account. The
    // two differ once somebody else edits the record.
    EXPECT_TRUE(sameJson(days[2], R"({
        "id": "2024-03-11", "occupied": 20, "totalRooms": 20, "notes": "", "revision": 1,
        "history": [{"action": "occupancy_saved", "actorId": "ruvik", "actorName": "Ana Pop",
                     "timestamp": "2024-03-11T09:15:30Z", "previous": {}}],
        "createdAt": "2024-03-11T09:15:30Z", "authorId": "ruvik", "authorName": "Ana Pop",
        "updatedAt": "2024-03-11T09:15:30Z", "actorId": "ruvik", "actorName": "Ana Pop"})"));

    // The store from the first save already holds the 11th at revision 1, so the same claim of
    // revision 0 is now out of date.
    EXPECT_EQ(refusal("occupancy", object(R"({"revision": 0, "occupied": 3})"), *json::serialize(first), "ruvik",
                      nextDay),
              Invalid::conflict);
}

TEST(HotelDashboard, OccupancyTakesTheDayInBucharest)
{
    // 22:30 UTC on the 10th is already the 11th in Bucharest (UTC+2 in March before the change of time).
    const json::object next = run("occupancy", object(R"({"revision": 0, "occupied": 1})"), object(kStore), "ceo",
                                  test::context(test::at(2024, 3, 10, 22, 30)));
    // Index 2 follows the two stored days. Local time is 00:30 on the 11th; taking the UTC day
    // instead would hit the record of the 10th, which is at revision 1, and the save would
    // conflict.
    EXPECT_EQ(next.at("occupancy").at(2).at("id"), json::value("2024-03-11"));
}

// Receipts can be entered for today and the 14 days before it, counted in Bucharest. At the
// default clock that is 2024-02-25 to 2024-03-10, both ends included.
TEST(HotelDashboard, ReceiptDaysWindow)
{
    // 2024 is a leap year: ten days back from 10 March is 29 February, and four more give the
    // 25th.
    EXPECT_EQ(receiptEarliest(test::at(2024, 3, 10)), "2024-02-25");
    EXPECT_EQ(receiptEarliest(test::at(2024, 3, 10, 22, 30)), "2024-02-26");  // already the 11th in Bucharest
    // 01:30 UTC is half an hour after the change to summer time, so it is 04:30 in Bucharest and
    // still the 31st; 14 days less gives the 17th.
    EXPECT_EQ(receiptEarliest(test::at(2024, 3, 31, 1, 30)), "2024-03-17");   // the night the clocks move
    // The window can reach into the previous year.
    EXPECT_EQ(receiptEarliest(test::at(2025, 1, 5)), "2024-12-22");

    struct Case {
        std::string_view payload;
        std::optional<Invalid> refusal;
    } cases[] = {
        {R"({"revision": 0, "day": "2024-02-25", "hotel": 1, "restaurant": 2})", std::nullopt},  // 14 days back
        {R"({"revision": 0, "day": " 2024-03-10 ", "hotel": 1, "restaurant": 2})", std::nullopt},
        {R"({"revision": 0, "day": "2024-02-24", "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": "2024-03-11", "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": "2024-3-05", "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": "2024-02-30", "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": "", "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": null, "hotel": 1, "restaurant": 2})", Invalid::payload},
        {R"({"revision": 0, "day": "2024-03-01", "hotel": 1, "restaurant": 2})", Invalid::conflict},
        {R"({"revision": 0, "hotel": 1})", Invalid::payload},
        {R"({"revision": 0, "hotel": 1000000000.01, "restaurant": 0})", Invalid::payload},
        {R"({"revision": 0, "hotel": 1000000000, "restaurant": 0})", std::nullopt},
        {R"({"revision": 0, "hotel": 1, "restaurant": 0, "notes": [""]})", Invalid::payload},
    };
    // A missing "day" means today, as the accepted row without one shows, but an empty or null one
    // is refused. The day is trimmed and has to be a real date in full form. 2024-03-01 lies in
    // the window but is stored at revision 1, so revision 0 conflicts. An amount of 1,000,000,000
    // is accepted and one hundredth more is not.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("receipts", object(c.payload)), c.refusal) << c.payload;
}

// Both paths of a save: a day without a record is appended, and a stored day is replaced where it
// stands.
TEST(HotelDashboard, ReceiptsAreRoundedToHundredthsAndReplacedInPlace)
{
    // The two amounts lie on either side of the rounding step: 10.125 goes up to 10.13 and 10.124
    // goes down to 10.12. No day is given, so the record gets today's id.
    const json::object today = run(
        "receipts", object(R"({"revision": 0, "hotel": 10.125, "restaurant": 10.124, "notes": " ok "})"),
        object(kStore), "ruvik", test::context());
    const json::array& receipts = today.at("receipts").get_array();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_TRUE(sameJson(receipts[1], R"({
        "id": "2024-03-10", "hotel": 10.13, "restaurant": 10.12, "notes": "ok", "revision": 1,
        "history": [{"action": "receipts_saved", "actorId": "ruvik", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previous": {}}],
        "createdAt": "2024-03-10T09:15:30Z", "authorId": "ruvik", "authorName": "Ana Pop",
        "updatedAt": "2024-03-10T09:15:30Z", "actorId": "ruvik", "actorName": "Ana Pop"})"));

    // 1 March is within the 14 days, and revision 1 matches the stored record.
    const json::object edited =
        run("receipts", object(R"({"revision": 1, "day": "2024-03-01", "hotel": 7, "restaurant": 8})"),
            object(kStore));
    const json::array& list = edited.at("receipts").get_array();
    // Still one record, so the edit did not leave the old one beside it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(json::equal(list[0].at("hotel"), json::value(7)));
    EXPECT_EQ(list[0].at("revision"), json::value(2));
    EXPECT_TRUE(sameJson(list[0].at("history").at(0).at("previous"),
                         R"({"id": "2024-03-01", "hotel": 5, "restaurant": 6, "notes": "", "revision": 1})"));
}

TEST(HotelDashboard, ANewEventIsAppendedWithANewId)
{
    // No "id" is sent, so the register assigns one; "ID-1" is the first that the test context
    // hands out.
    const json::object next = run("event", eventPayload(), object(kStore), "ruvik");
    const json::array& events = next.at("events").get_array();
    ASSERT_EQ(events.size(), 2u);
    // The stored form of the default event: texts are trimmed, the value is rounded to hundredths,
    // and revision 0 has become 1.
    EXPECT_TRUE(sameJson(events[1], R"({
        "id": "ID-1", "date": "2024-06-01", "time": "18:30", "name": "Botez", "client": "Maria", "type": "botez",
        "people": 40, "status": "confirmed", "currency": "EUR", "value": 1500.56, "notes": "cu meniu",
        "revision": 1,
        "history": [{"action": "event_saved", "actorId": "ruvik", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previous": {}}],
        "createdAt": "2024-03-10T09:15:30Z", "authorId": "ruvik", "authorName": "Ana Pop",
        "updatedAt": "2024-03-10T09:15:30Z", "actorId": "ruvik", "actorName": "Ana Pop"})"));
    EXPECT_EQ(next.at("updatedAt"), json::value(kStamp));
    // Checks the kind of the number and not just its value: a head count has to be stored as a
    // whole number, not as a double.
    EXPECT_TRUE(next.at("events").at(1).at("people").is_int64());
}

// The edit is made by somebody other than the author, so the test can tell the fields that stay
// from those that follow the last save.
TEST(HotelDashboard, AnEditedEventKeepsItsIdAuthorAndPlace)
{
    // The other fields come from eventWith(), so the name and date of the stored event are
    // replaced as well. An empty "time" is accepted and stored as "".
    const json::object next =
        run("event", eventPayload(R"({"id": "E-1", "revision": 1, "status": "cancelled", "time": ""})"),
            object(kStore), "cofounder", test::context());
    const json::array& events = next.at("events").get_array();
    ASSERT_EQ(events.size(), 1u);
    const json::object& event = events[0].get_object();
    EXPECT_EQ(event.at("id"), json::value("E-1"));
    EXPECT_EQ(event.at("status"), json::value("cancelled"));
    EXPECT_EQ(event.at("time"), json::value(""));
    EXPECT_EQ(event.at("revision"), json::value(2));
    // The author and "createdAt" stay from the first save, while "actorId" names the account that
    // saved last.
    EXPECT_EQ(event.at("authorId"), json::value("ruvik"));
    EXPECT_EQ(event.at("createdAt"), json::value("T0"));
    EXPECT_EQ(event.at("actorId"), json::value("cofounder"));
    // "offer" was the status before this edit; the history is where it can still be found after
    // the change to "cancelled".
    EXPECT_EQ(event.at("history").at(0).at("previous").at("status"), json::value("offer"));
}

// An id that is sent has to exist, otherwise the event is refused instead of being created under
// that id. The revision is then compared with the stored one, or with 0 for a new event. Times
// need two digits for hour and minute, from "00:00" to "23:59". Status and currency are compared
// exactly, without the trimming that id, time and name get.
TEST(HotelDashboard, EventLadder)
{
    const std::string longName(161, 'a');
    // The patch is an owned string here, unlike the payloads of the other tables, because some
    // rows are put together from pieces.
    struct Case {
        std::string patch;
        std::optional<Invalid> refusal;
    } cases[] = {
        {R"({"id": "E-9", "revision": 0})", Invalid::payload},  // no such event
        {R"({"id": 7})", Invalid::payload},
        {R"({"id": "E-1", "revision": 0})", Invalid::conflict},
        {R"({"id": " E-1 ", "revision": 1})", std::nullopt},  // the id is trimmed like every text
        {R"({"revision": 1})", Invalid::conflict},            // a new event is at revision 0
        {R"({"revision": "0"})", Invalid::payload},
        {R"({"date": null})", Invalid::payload},
        {R"({"date": "2024-02-30"})", Invalid::payload},
        {R"({"date": "2023-01-05"})", std::nullopt},  // any day, past or future
        {R"({"time": "24:00"})", Invalid::payload},
        {R"({"time": "9:30"})", Invalid::payload},
        {R"({"time": "18:60"})", Invalid::payload},
        {R"({"time": "23:59"})", std::nullopt},
        {R"({"time": " 00:00 "})", std::nullopt},
        {R"({"status": "Offer"})", Invalid::payload},
        {R"({"status": null})", Invalid::payload},
        {R"({"currency": "USD"})", Invalid::payload},
        {R"({"currency": " RON"})", Invalid::payload},  // compared as sent
        {R"({"name": "   "})", Invalid::payload},
        {R"({"name": ")" + longName + R"("})", Invalid::payload},
        {R"({"client": null})", Invalid::payload},
        {R"({"type": ")" + std::string(81, 'b') + R"("})", Invalid::payload},
        {R"({"people": true})", Invalid::payload},
        {R"({"people": 100001})", Invalid::payload},
        {R"({"people": 4.5})", Invalid::payload},
        {R"({"people": 100000})", std::nullopt},
        {R"({"value": -0.01})", Invalid::payload},
        {R"({"value": 1000000000000})", std::nullopt},
        {R"({"value": 1000000000000.5})", Invalid::payload},
        {R"({"notes": ")" + std::string(4001, 'n') + R"("})", Invalid::payload},
        {R"({"notes": ")" + std::string(4000, 'n') + R"("})", std::nullopt},
    };
    // Cut to 60 characters, since the rows for "notes" carry 4,000 letters and more and would
    // flood the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("event", eventPayload(c.patch)), c.refusal) << c.patch.substr(0, 60);

    // "event" has to be an object; naming a stored id as plain text is not a way to address it.
    // The next line covers the key missing altogether.
    EXPECT_EQ(refusal("event", object(R"({"event": "E-1"})")), Invalid::payload);
    EXPECT_EQ(refusal("event", object(R"({})")), Invalid::payload);
}

// The list is treated as a set: sorted and without repeats when it changes, and compared without
// regard to order or repeats to find out whether it does.
TEST(HotelDashboard, SyncMembersByManagement)
{
    // "b", "a", "a" becomes "a", "b". The old member ruvik is gone, as the sent list replaces the
    // stored one and is not added to it.
    const json::object next = run("syncMembers", object(R"({"members": ["b", "a", "a"]})"), object(kStore));
    EXPECT_TRUE(sameJson(next.at("members"), R"(["a", "b"])"));
    EXPECT_EQ(next.at("updatedAt"), json::value(kStamp));

    // The same set changes nothing, not even the store's stamp.
    const json::object same = run("syncMembers", object(R"({"members": ["ruvik", "ruvik"]})"), object(kStore));
    // "ruvik" twice is the stored set again, so the store must equal kStore whole, with its
    // "updatedAt" still at "T1".
    EXPECT_TRUE(sameJson(same, kStore));

    // A missing file's store: the defaults, spelled out, are the same set.
    const json::object unchanged =
        run("syncMembers", object(R"({"members": ["chef-quilo", "ruvik", "ilmarenta"]})"), json::object());
    // The result is the completed initial store, not the empty object that went in, and the
    // members keep their default order instead of being sorted.
    EXPECT_TRUE(sameJson(unchanged, *json::serialize(initial())));

    EXPECT_EQ(refusal("syncMembers", object(R"({"members": ["Ana"]})")), Invalid::payload);
}

// The cap is on the number of stored events: 20,000 may stand, and one more is refused with
// Invalid::payload.
TEST(HotelDashboard, ListCapsRefuseTheNextRecord)
{
    json::object store = object(kStore);
    json::array events;
    events.reserve(20'000);
    // The events carry nothing but an id. That is enough to be counted and found, and it keeps the
    // test quick.
    for (int i = 0; i < 20'000; ++i)
        events.emplace_back(object(R"({"id": "E-)" + std::to_string(i) + R"("})"));
    store["events"] = std::move(events);
    // Written out once, because refusal() takes the store as text and both checks below use the
    // same one.
    const std::string full = *json::serialize(store);

    // The same payload is accepted on kStore, so the full list is the cause. The edit further down
    // sends revision 0, which matches a stored event that has no revision of its own.
    EXPECT_EQ(refusal("event", eventPayload(), full), Invalid::payload);
    // An edit of a stored event adds none and passes.
    EXPECT_EQ(refusal("event", eventPayload(R"({"id": "E-5", "revision": 0})"), full), std::nullopt);
}

// A part of the store with the wrong shape stops the action with Invalid::storage. Treating it as
// empty would replace data that might still be recovered by hand.
TEST(HotelDashboard, AStoreThatCannotBeReadIsNeverOverwritten)
{
    struct Case {
        std::string_view store;
        std::string_view action;
        json::object payload;
    } cases[] = {
        {R"({"events": {"E-1": {}}})", "event", eventPayload()},
        {R"({"events": [{"id": "E-1", "revision": 1, "history": "none"}]})", "event",
         eventPayload(R"({"id": "E-1", "revision": 1})")},
        {R"({"receipts": "none"})", "receipts", object(R"({"revision": 0, "hotel": 1, "restaurant": 1})")},
        {R"({"occupancy": [3]})", "occupancy", object(R"({"revision": 0, "occupied": 1})")},
        {R"({"occupancy": [3]})", "settings", object(R"({"revision": 0, "totalRooms": 1})")},
        {R"({"settings": 24})", "settings", object(R"({"revision": 0, "totalRooms": 1})")},
        {R"({"settings": 24})", "occupancy", object(R"({"revision": 0, "occupied": 1})")},
    };
    // Two parts depend on each other: "settings" also reads the occupancy for its capacity check,
    // and "occupancy" reads the settings for the number of rooms. So a broken one stops both
    // actions. The history of a single event counts too, since the edit has to extend it.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store), Invalid::storage) << c.store;

    // A broken list does not stand in the way of the others.
    EXPECT_EQ(refusal("event", eventPayload(), R"({"receipts": "none", "occupancy": 1})"), std::nullopt);
}

}  // namespace
}  // namespace zel::HotelDashboard
