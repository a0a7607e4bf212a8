/*
 * Exercises the rules for saving daily checklists. Each test hands normalize a submitted map, the
 * map stored before, the acting person and a time; it either returns the map to store or throws
 * Invalid. The helpers build a record that passes every rule, so a test changes one thing and sees
 * whether the save still goes through. Tests that need stored data first run a record through
 * normalize, because that adds the revision, history and stamps later saves are compared with. The
 * clock is fixed at a moment when the UTC day and the local day differ.
 */
#include "app/manual_checklist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace zel::app::ManualChecklist {
namespace {

using namespace std::chrono;

// 22:30 UTC on 10 March 2024 is already 00:30 on 11 March in Bucharest.
const registers::Clock::time_point now = sys_days(2024y / March / 10) + 22h + 30min;
// The latest date a checklist may have goes by the local day, while stamps stay in UTC. A record
// dated 11 March therefore carries an "updatedAt" of 10 March.
constexpr std::string_view today = "2024-03-11";
const json::value stampNow = "2024-03-10T22:30:00Z";

// The default status is "done", which is accepted with an empty note. Labels are numbered from 1
// because an empty label is refused.
json::array items(std::size_t count, std::string_view status = "done") {
    json::array list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(json::object{{"status", status}, {"label", "Punct " + std::to_string(i + 1)}, {"note", ""}});
    return list;
}

// The record as a client would first send it, without revision, history or actor, which normalize
// fills in. The item count depends on the owner: 8 for "ursem" and 12 for the others used here.
json::object checklist(std::string_view owner, std::string_view date) {
    return {{"owner", owner}, {"date", date}, {"items", items(owner == "ursem" ? 8 : 12)}, {"review", nullptr}};
}

// An entry's key must repeat the owner and date inside its record, so tests build it from the same
// two values.
std::string keyOf(std::string_view owner, std::string_view date) { return std::string(owner) + ":" + std::string(date); }

// The stored map after `owner` saved its first checklist for `date`.
json::object storedFirstSave(std::string_view owner, std::string_view date) {
    // Nothing is stored before and the owner is the one acting, so this always counts as a first
    // save and gives revision 1 with one history entry.
    json::object map{{keyOf(owner, date), checklist(owner, date)}};
    return normalize(map, {}, owner, "Nume", now);
}

// Only Invalid counts as a refusal; any other exception passes through and fails the test instead
// of looking like a rule at work. The resulting map is thrown away, so tests that check its
// contents call normalize themselves.
bool accepted(const json::object& submitted, const json::object& previous, std::string_view actor) {
    try {
        normalize(submitted, previous, actor, "Nume", now);
        return true;
    } catch (const Invalid&) {
        return false;
    }
}

TEST(ManualChecklist, EntryRules) {
    struct Case {
        std::string label;
        // Takes the key as well as the record because the two must agree. A case that moves the
        // date changes both, or it would be refused for the mismatch and not for the date.
        std::function<void(json::object& record, std::string& key)> change;
        bool accepted;
    };
    // Returns a reference into the record, so assigning through it changes the entry that is
    // submitted.
    auto item = [](json::object& record, std::size_t i) -> json::object& {
        return record["items"].as_array()[i].as_object();
    };
    // The clock stands at 11 March locally, so 12 March is refused, while a day of the previous
    // year is fine. Dates must exist and be written in full, which rules out 30 February and
    // "2024-3-1". A note of blanks does not count as a reason for "na". The longest accepted note
    // here takes 2000 bytes for its 1000 characters, so a limit counted in bytes would refuse it.
    const std::vector<Case> cases{
        {"as made", [](auto&, auto&) {}, true},
        {"an earlier day", [](auto& r, auto& k) { r["date"] = "2023-12-31"; k = "wilena:2023-12-31"; }, true},
        {"tomorrow in Bucharest", [](auto& r, auto& k) { r["date"] = "2024-03-12"; k = "wilena:2024-03-12"; }, false},
        {"30 February", [](auto& r, auto& k) { r["date"] = "2024-02-30"; k = "wilena:2024-02-30"; }, false},
        {"no leading zeros", [](auto& r, auto& k) { r["date"] = "2024-3-1"; k = "wilena:2024-3-1"; }, false},
        {"key of another day", [](auto&, auto& k) { k = "wilena:2024-03-10"; }, false},
        {"key of another owner", [](auto&, auto& k) { k = "ovelia:2024-03-11"; }, false},
        {"owner not keeping checklists", [](auto& r, auto& k) { r["owner"] = "pemo"; k = "pemo:2024-03-11"; }, false},
        {"owner missing", [](auto& r, auto&) { r.erase("owner"); }, false},
        {"8 items for a 12-item owner", [](auto& r, auto&) { r["items"] = items(8); }, false},
        {"items not objects", [](auto& r, auto&) { r["items"].as_array()[3] = "x"; }, false},
        {"unknown item status", [&](auto& r, auto&) { item(r, 0)["status"] = "skipped"; }, false},
        {"na with blank note", [&](auto& r, auto&) { item(r, 0)["status"] = "na"; item(r, 0)["note"] = " \n\t"; }, false},
        {"not_done with a note", [&](auto& r, auto&) { item(r, 0)["status"] = "not_done"; item(r, 0)["note"] = "defect"; }, true},
        {"note missing", [&](auto& r, auto&) { item(r, 0).erase("note"); }, false},
        {"empty label", [&](auto& r, auto&) { item(r, 0)["label"] = ""; }, false},
        {"label of 1500", [&](auto& r, auto&) { item(r, 0)["label"] = std::string(1500, 'a'); }, true},
        {"label of 1501", [&](auto& r, auto&) { item(r, 0)["label"] = std::string(1501, 'a'); }, false},
        // Characters, not bytes: "ș" is two bytes.
        {"note of 1000 characters", [&](auto& r, auto&) { item(r, 0)["note"] = [] { std::string s; for (int i = 0; i < 1000; ++i) s += "ș"; return s; }(); }, true},
        {"note of 1001", [&](auto& r, auto&) { item(r, 0)["note"] = std::string(1001, 'n'); }, false},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh valid record, so no change carries over into the next
        // one.
        json::object record = checklist("wilena", today);
        std::string key = keyOf("wilena", today);
        c.change(record, key);
        EXPECT_EQ(accepted({{key, record}}, {}, "wilena"), c.accepted) << c.label;
    }
    // The counterpart of the 8-item case above: 12 items are too many for "ursem", so the count
    // must match exactly and is not just a minimum.
    json::object ursem = checklist("ursem", today);
    ursem["items"] = items(12);
    EXPECT_FALSE(accepted({{keyOf("ursem", today), ursem}}, {}, "ursem")) << "12 items for ursem";
    EXPECT_TRUE(accepted({{keyOf("ursem", today), checklist("ursem", today)}}, {}, "ursem"));
}

TEST(ManualChecklist, MapRules) {
    const json::object stored = storedFirstSave("ursem", "2024-03-01");
    // A stored checklist cannot be removed, even by a reviewer.
    EXPECT_FALSE(accepted({{keyOf("wilena", today), checklist("wilena", today)}}, stored, "ceo"));
    json::object tooMany = stored;
    // The stored entry counts too, so the loop ends with exactly one entry more than the maximum.
    for (int i = 0; tooMany.size() <= maxChecklists; ++i) tooMany["extra" + std::to_string(i)] = stored.begin()->value();
    EXPECT_FALSE(accepted(tooMany, stored, "ceo"));
}

TEST(ManualChecklist, FirstSaveByTheOwner) {
    json::object record = checklist("ovelia", today);
    // Unknown fields are carried along, but the history and revision sent by the client are
    // ignored. A claimed revision of 40 must still be saved as 1, and the forged entry must not
    // appear in the history.
    record["extra"] = "kept";
    record["history"] = json::array{json::object{{"forged", true}}};
    record["revision"] = 40;
    const auto result = normalize({{keyOf("ovelia", today), record}}, {}, "ovelia", "Ovelia", now);
    const auto& saved = result.at(keyOf("ovelia", today)).as_object();
    EXPECT_EQ(saved.at("revision"), 1);
    EXPECT_TRUE(saved.at("review").is_null());
    EXPECT_EQ(saved.at("actorId"), "ovelia");
    EXPECT_EQ(saved.at("actorName"), "Ovelia");
    EXPECT_EQ(saved.at("updatedAt"), stampNow);
    EXPECT_EQ(saved.at("extra"), "kept");
    // Each history entry keeps a full copy of the items as they were saved, so earlier states can
    // be read after later edits.
    const json::value expectedHistory = json::array{json::object{{"action", "update"}, {"actorId", "ovelia"},
                                                                {"actorName", "Ovelia"}, {"timestamp", stampNow},
                                                                {"revision", 1}, {"items", record.at("items")}}};
    EXPECT_TRUE(json::equal(saved.at("history"), expectedHistory)) << json::serialize(saved.at("history")).value();
}

TEST(ManualChecklist, ReviewsAndEdits) {
    const std::string key = keyOf("ursem", "2024-03-05");
    const json::object stored = storedFirstSave("ursem", "2024-03-05");
    const json::object& storedRecord = stored.at(key).as_object();
    // Starts from the stored record and sets only the review, leaving the items equal to the
    // stored ones; that equality is what makes the save a review and not an edit. The extra field
    // shows that unknown review fields are kept.
    auto withReview = [&](std::string_view status, std::string_view note) {
        json::object record = storedRecord;
        record["review"] = json::object{{"status", status}, {"note", note}, {"extra", 1}};
        return json::object{{key, record}};
    };

    // A verification of unchanged items stamps the review and leaves the edit's fields alone.
    const auto later = now + 1h;
    // The note keeps its surrounding blanks, and the review gets its own actor and a stamp one
    // hour later, 23:30. The revision stays at 1 because no item changed.
    const auto reviewed = normalize(withReview("verified", " Bine "), stored, "falerina", "Falerina", later);
    const auto& record = reviewed.at(key).as_object();
    const json::value review = json::object{{"status", "verified"}, {"note", " Bine "}, {"extra", 1},
                                            {"actorId", "falerina"}, {"actorName", "Falerina"},
                                            {"timestamp", "2024-03-10T23:30:00Z"}};
    EXPECT_TRUE(json::equal(record.at("review"), review));
    EXPECT_EQ(record.at("revision"), 1);
    EXPECT_EQ(record.at("updatedAt"), stampNow);
    EXPECT_EQ(record.at("actorId"), "ursem");
    const auto& history = record.at("history").as_array();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].at("action"), "review");
    EXPECT_EQ(history[1].at("revision"), 1);
    EXPECT_TRUE(json::equal(history[1].at("review"), review));
    // A review entry also holds the items, which records exactly what was approved.
    EXPECT_TRUE(json::equal(history[1].at("items"), storedRecord.at("items")));

    // Who may review, and what a review needs.
    EXPECT_FALSE(accepted(withReview("verified", "Bine"), stored, "ursem")) << "an owner never reviews";
    EXPECT_FALSE(accepted(withReview("verified", "Bine"), stored, "wilena"));
    EXPECT_TRUE(accepted(withReview("needs_changes", "Refă"), stored, "cofounder"));
    EXPECT_FALSE(accepted(withReview("approved", "Bine"), stored, "ceo"));
    EXPECT_FALSE(accepted(withReview("verified", " \n "), stored, "ceo"));
    // The note limit is inclusive: 2000 characters pass and 2001 do not.
    EXPECT_TRUE(accepted(withReview("verified", std::string(2000, 'x')), stored, "ceo"));
    EXPECT_FALSE(accepted(withReview("verified", std::string(2001, 'x')), stored, "ceo"));

    // Verification waits for every pending item; asking for changes does not.
    json::object pending = stored;
    pending[key].as_object()["items"].as_array()[2].as_object()["status"] = "pending";
    // The pending item has to be saved first. If it were sent together with the review, the items
    // would differ from the stored ones and the save would count as an edit.
    pending = normalize(pending, stored, "ursem", "Ursem", now);
    auto pendingReview = [&](std::string_view status) {
        json::object record = pending.at(key).as_object();
        record["review"] = json::object{{"status", status}, {"note", "n"}};
        return json::object{{key, record}};
    };
    EXPECT_FALSE(accepted(pendingReview("verified"), pending, "falerina"));
    EXPECT_TRUE(accepted(pendingReview("needs_changes"), pending, "falerina"));

    // Changing the items together with the review is an edit: the review is cleared.
    json::object both = withReview("verified", "Bine");
    both[key].as_object()["items"].as_array()[0].as_object()["note"] = "schimbat";
    // Copies the record out of the temporary result, which is gone after this statement. The
    // revision goes from 1 to 2 and the new history entry carries the same number.
    const auto edited = normalize(both, reviewed, "falerina", "Falerina", later).at(key).as_object();
    EXPECT_TRUE(edited.at("review").is_null());
    EXPECT_EQ(edited.at("revision"), 2);
    EXPECT_EQ(edited.at("actorId"), "falerina");
    EXPECT_EQ(edited.at("history").as_array().size(), 3u);
    EXPECT_EQ(edited.at("history").as_array()[2].at("revision"), 2);
}

TEST(ManualChecklist, OnlyOwnersAndReviewersChangeAChecklist) {
    const std::string key = keyOf("ovelia", "2024-03-05");
    const json::object stored = storedFirstSave("ovelia", "2024-03-05");
    json::object changed = stored;
    changed[key].as_object()["items"].as_array()[0].as_object()["note"] = "altă notă";
    EXPECT_FALSE(accepted(changed, stored, "wilena"));
    // People without rights to a checklist still send the whole map, since entries may not be left
    // out; unchanged ones must therefore pass for everyone.
    EXPECT_TRUE(accepted(stored, stored, "wilena")) << "sent back unchanged";
    EXPECT_TRUE(accepted(changed, stored, "ovelia"));
    // A reviewer may also change the items of somebody else's checklist, not just judge it.
    EXPECT_TRUE(accepted(changed, stored, "falerina"));
}

TEST(ManualChecklist, AFullHistoryFreezesTheRecord) {
    const std::string key = keyOf("wilena", "2024-03-05");
    json::object stored = storedFirstSave("wilena", "2024-03-05");
    auto& history = stored[key].as_object()["history"].as_array();
    // A copy and not a reference, because adding to the array can move its elements.
    const json::value first = history[0];
    while (history.size() < maxHistory) history.push_back(first);
    // Taken after the history has been filled, so this and the review below differ from the stored
    // record in one respect only.
    json::object changed = stored;
    changed[key].as_object()["items"].as_array()[0].as_object()["note"] = "x";
    EXPECT_FALSE(accepted(changed, stored, "wilena"));
    json::object review = stored;
    review[key].as_object()["review"] = json::object{{"status", "verified"}, {"note", "ok"}};
    // A review needs a history entry as much as an edit does, so a full history blocks both, even
    // for an administrator. Sending the record back unchanged adds nothing and stays possible.
    EXPECT_FALSE(accepted(review, stored, "ceo"));
    EXPECT_TRUE(accepted(stored, stored, "wilena"));
}

// A stored entry that no longer passes its rules is kept as long as it comes back unchanged, so the other
// checklists can still be saved; once it is changed it must pass every rule again.
TEST(ManualChecklist, AStoredEntryThatBreaksARuleDoesNotBlockOtherSaves) {
    json::object broken = checklist("wilena", "2024-03-20");  // ahead of the clock after a clock change
    broken["items"] = items(11);                              // and edited by hand
    // Placed in the stored map without going through normalize, which would refuse it for its date
    // and its item count.
    json::object stored{{"wilena:2024-03-20", broken}};
    json::object submitted = stored;
    submitted[keyOf("ursem", today)] = checklist("ursem", today);
    const auto result = normalize(submitted, stored, "ursem", "Ursem", now);
    // Comes back exactly as stored, without the revision, history or stamps that a processed entry
    // would get, while the new checklist beside it is saved as revision 1.
    EXPECT_TRUE(json::equal(result.at("wilena:2024-03-20"), broken));
    EXPECT_EQ(result.at(keyOf("ursem", today)).at("revision"), 1);

    json::object touched = stored;
    // Any difference counts as a change, even in a field that no rule covers. The owner's save is
    // then checked in full and fails on the old faults.
    touched["wilena:2024-03-20"].as_object()["extra"] = true;
    EXPECT_FALSE(accepted(touched, stored, "wilena"));
    // Stored under a key that no owner or date would produce: it too travels through untouched.
    json::object odd{{"x", 5}};
    EXPECT_TRUE(accepted(odd, odd, "ovelia"));
}

TEST(ManualChecklist, EqualityBySortedSerialisation) {
    // The first two differ only in key order and in 1 against 1.0, and must be equal. The third
    // differs in a single nested value, 3 instead of 2, so the comparison has to reach inside
    // arrays and objects.
    const json::value a = json::parse(R"({"b":1,"a":[1,{"y":2,"x":null}]})").value();
    const json::value b = json::parse(R"({"a":[1.0,{"x":null,"y":2}],"b":1})").value();
    const json::value c = json::parse(R"({"a":[1,{"x":null,"y":3}],"b":1})").value();
    const json::value null;
    const json::value nan = std::nan("");
    const json::value otherNan = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(equal(a, b));
    EXPECT_FALSE(equal(a, c));
    // The pointer form lets a caller compare a field that may be missing: no value at all equals a
    // stored null, but nothing else.
    EXPECT_TRUE(equal(nullptr, &null)) << "absent is null";
    EXPECT_FALSE(equal(nullptr, &a));
    // JSON has no form for NaN or infinity. Two such values are treated as equal although NaN
    // never equals itself as a number, and neither is confused with null.
    EXPECT_TRUE(equal(nan, otherNan)) << "both unwritable";
    EXPECT_FALSE(equal(nan, null));
}

}  // namespace
}  // namespace zel::app::ManualChecklist
