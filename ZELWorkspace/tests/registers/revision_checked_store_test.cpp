// The revision-checked store: its file road, members, revision test, record stamping, field readers and final
// check, under two sets of rules (a bounded revision as the hotel has, an unbounded one as the legal register
// has).

#include "platform/data_format_error.h"
#include "registers/revision_checked_store.h"
#include "registers/size_cap.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

namespace zel::RevisionCheckedStore {

// GoogleTest finds this printer by argument-dependent lookup, so it stays outside the unnamed
// namespace below; failures then show a name instead of raw bytes.
void PrintTo(Refusal refusal, std::ostream* out)
{
    // The order must follow the numeric values of the enumerators, because the cast value is used
    // directly as the index.
    constexpr std::array<const char*, 4> names{"permission", "payload", "conflict", "storage"};
    *out << names[static_cast<int>(refusal)];
}

namespace {

namespace fs = std::filesystem;
using test::object;
using test::parseJson;
using test::sameJson;

// The member list here differs from defaultMembers, so a result shows whether it came from the
// initial store or from the defaults.
json::object testInitial()
{
    return object(R"({"schemaVersion": 1, "members": ["ana"], "items": []})");
}

constexpr std::array<std::string_view, 2> defaultMembers{"ana", "dan"};
constexpr std::array<std::string_view, 1> syncAccounts{"ceo"};
// At most two entries in "items", small enough for the final check to be tested on both sides of
// the limit.
constexpr std::array<ListCap, 1> caps{{{"items", 2}}};
constexpr Rules bounded{testInitial, defaultMembers, syncAccounts, 1'000'000'000, caps};
// The same rules with no upper limit on the revision, so any difference between the two in a test
// comes from that limit alone.
constexpr Rules unbounded{testInitial, defaultMembers, syncAccounts, std::nullopt, caps};

// Runs the step and turns a thrown Refusal into a value to compare; nothing means the step ended
// normally. Other exception types pass through, so a DataFormatError or system_error is not
// mistaken for a refusal.
template <class Step>
std::optional<Refusal> refusalOf(Step&& step)
{
    try {
        step();
    } catch (Refusal refusal) {
        return refusal;
    }
    return std::nullopt;
}

// Gives each test a new temporary folder and removes it with its contents afterwards, so files
// left by one test cannot affect another.
class Folder : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zel-revision-store-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
        // string. On failure the fatal check returns before root is set, and GoogleTest skips the
        // test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string contents(const fs::path& path)
    {
        // Binary mode keeps the bytes as stored, so the result can be compared with serialized
        // JSON. A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces any earlier contents. The temporary stream closes at the end of the statement, so
    // the bytes are written out before the next step reads the file.
    void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static unsigned modeOf(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
        // sticky bits, so a check against 0600 also proves those three are off.
        return info.st_mode & 07777;
    }
    // Every entry of the folder, hidden temporary files included.
    std::vector<std::string> entries(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before tests compare
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

using RevisionStoreFile = Folder;

TEST_F(RevisionStoreFile, AMissingFileReadsAsTheInitialStoreAndCreatesNothing)
{
    const fs::path file = root / "data" / "store.json";
    EXPECT_TRUE(sameJson(readStore(file, bounded), R"({"schemaVersion": 1, "members": ["ana"], "items": []})"));
    // Reading must not create even the parent folder; that is left to the first write.
    EXPECT_FALSE(fs::exists(root / "data"));
}

TEST_F(RevisionStoreFile, AFileThatIsNotAStoreIsRefused)
{
    const fs::path file = root / "store.json";
    put(file, R"([{"items": []}])");
    // This is valid JSON, but its top level is an array, so the refusal is storage. Text that does
    // not parse raises DataFormatError instead, as the next cases show.
    EXPECT_EQ(refusalOf([&] { readStore(file, bounded); }), Refusal::storage);

    // An empty file is an error too and is not taken for a missing one; otherwise the initial
    // store would silently stand in for damaged data.
    for (std::string_view unreadable : {std::string_view(""), std::string_view(R"({"items": [)")}) {
        put(file, unreadable);
        EXPECT_THROW(readStore(file, bounded), DataFormatError) << unreadable;
    }

    fs::create_directory(root / "folder.json");  // exists, cannot be read as a file
    // A path that exists but cannot be read raises a system error, again instead of falling back
    // to the initial store.
    EXPECT_THROW(readStore(root / "folder.json", bounded), std::system_error);
}

TEST_F(RevisionStoreFile, TheFirstWriteMakesAPrivateFolderAndFileOfCompactJson)
{
    const fs::path file = root / "data" / "store.json";
    const json::object store = object(R"({"items": [{"id": "a", "revision": 1}], "note": "ș"})");
    writeStore(store, file);
    // Owner access only, for the folder as well as for the file inside it.
    EXPECT_EQ(modeOf(root / "data"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Compares exact bytes, so added whitespace or a final line break would fail here although the
    // JSON would still be equal.
    EXPECT_EQ(contents(file), *json::serialize(store));
    EXPECT_TRUE(sameJson(readStore(file, bounded), *json::serialize(store)));
    EXPECT_EQ(entries(root / "data"), std::vector<std::string>{"store.json"});  // no temporary file left
}

TEST_F(RevisionStoreFile, TheSizeCapAllowsExactlyItsBytesAndKeepsTheOldFileBeyond)
{
    const fs::path file = root / "store.json";
    put(file, "old");
    // {"x":"…"} is 8 bytes around the text.
    json::object store;
    // One byte too many: 8 bytes of JSON around maxStoreBytes - 7 letters make maxStoreBytes + 1.
    store["x"] = std::string(registers::maxStoreBytes - 8 + 1, 'a');
    EXPECT_EQ(refusalOf([&] { writeStore(store, file); }), Refusal::payload);
    EXPECT_EQ(contents(file), "old");

    // Dropping one letter brings the serialized store to exactly the limit, which is still
    // accepted.
    store["x"].get_string().pop_back();
    writeStore(store, file);
    EXPECT_EQ(fs::file_size(file), registers::maxStoreBytes);
    EXPECT_EQ(entries(root), std::vector<std::string>{"store.json"});
}

TEST_F(RevisionStoreFile, AStoreThatCannotBeWrittenOrAFailingFolderKeepsTheOldFile)
{
    const fs::path file = root / "store.json";
    put(file, "old");
    json::object unwritable;
    // JSON has no way to write infinity, so serialization fails and the refusal comes while the
    // old file is still whole.
    unwritable["n"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(refusalOf([&] { writeStore(unwritable, file); }), Refusal::payload);
    EXPECT_EQ(contents(file), "old");

    put(root / "plain", "x");  // a file where the folder must be
    EXPECT_THROW(writeStore(object("{}"), root / "plain" / "store.json"), std::system_error);
    // Neither failed write may leave a temporary file behind; entries would list a hidden one as
    // well.
    EXPECT_EQ(entries(root), (std::vector<std::string>{"plain", "store.json"}));
}

TEST(RevisionStore, StartingStateIsTheInitialStoreOnlyForAnEmptyObject)
{
    json::object empty;
    startingState(empty, bounded);
    EXPECT_TRUE(sameJson(empty, *json::serialize(testInitial())));
    // One key is enough to count as stored: the missing schemaVersion and members are not filled
    // in, and the mistyped items value is left alone.
    json::object stored = object(R"({"items": 3})");
    startingState(stored, bounded);
    EXPECT_TRUE(sameJson(stored, R"({"items": 3})"));
}

// The stored list is used whole or not at all: a single non-text element brings back the defaults,
// while an empty list is valid and means no members.
TEST(RevisionStore, MembersAreTheStoredTextListElseTheDefaults)
{
    struct Case {
        std::string_view store;
        std::string_view members;
    } cases[] = {
        {R"({})", R"(["ana", "dan"])"},
        {R"({"members": []})", R"([])"},
        {R"({"members": ["zed", "bob"]})", R"(["zed", "bob"])"},
        {R"({"members": ["zed", 4]})", R"(["ana", "dan"])"},
        {R"({"members": "zed"})", R"(["ana", "dan"])"},
    };
    for (const Case& c : cases) {
        const json::object store = object(c.store);
        EXPECT_TRUE(sameJson(members(store, bounded), c.members)) << c.store;
        // The accounts cover a default member, two stored ones and one in no list, so isMember is
        // held to the same answer as members in every case.
        for (std::string_view account : {"ana", "zed", "bob", "eve"}) {
            const json::array list = members(store, bounded);
            const bool listed = std::find(list.begin(), list.end(), json::value(account)) != list.end();
            EXPECT_EQ(isMember(store, account, bounded), listed) << c.store << " " << account;
        }
    }
}

TEST(RevisionStore, SyncMembersRefusals)
{
    const std::string longId(41, 'a');
    const std::string maxId(40, 'a');
    std::string thousandAndOne = "[";
    // The bound is inclusive, giving 1001 distinct ids from m0 to m1000. Each is well formed, so
    // the refusal can only come from the count.
    for (int i = 0; i <= 1000; ++i)
        thousandAndOne += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
    thousandAndOne += "]";

    // An id is 1 to 40 characters from a-z, 0-9 and the hyphen: 40 letters pass and 41 do not. The
    // right to sync comes from the rules' sync accounts, not from membership, hence the refusal
    // for "ana".
    struct Case {
        std::string actor;
        std::string payload;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"ana", R"({"members": ["a"]})", Refusal::permission},  // a member is not a sync account
        {"ceo", R"({})", Refusal::payload},
        {"ceo", R"({"members": "a"})", Refusal::payload},
        {"ceo", R"({"members": ["a", 1]})", Refusal::payload},
        {"ceo", R"({"members": [""]})", Refusal::payload},
        {"ceo", R"({"members": ["Ana"]})", Refusal::payload},
        {"ceo", R"({"members": ["an a"]})", Refusal::payload},
        {"ceo", R"({"members": ["ana\n"]})", Refusal::payload},
        {"ceo", R"({"members": ["ană"]})", Refusal::payload},
        {"ceo", R"({"members": [")" + longId + R"("]})", Refusal::payload},
        {"ceo", R"({"members": )" + thousandAndOne + "}", Refusal::payload},
        {"ceo", R"({"members": [")" + maxId + R"(", "a-9"]})", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new state for each case, so an accepted list cannot influence the next one.
        json::object state = object("{}");
        EXPECT_EQ(refusalOf([&] { syncMembers(state, object(c.payload), c.actor, bounded); }), c.refusal)
            << c.actor << " " << c.payload.substr(0, 80);
    }
}

TEST(RevisionStore, SyncMembersStoresTheDistinctSortedIdsOrNothingForTheSameSet)
{
    json::object state = object(R"({"items": []})");
    // The result tells whether the state changed. Four ids come in, the repeated "a" is dropped
    // and the rest are stored in order, with "a" before "a-1" as its prefix.
    EXPECT_TRUE(syncMembers(state, object(R"({"members": ["b", "a", "a", "a-1"]})"), "ceo", bounded));
    EXPECT_TRUE(sameJson(state, R"({"items": [], "members": ["a", "a-1", "b"]})"));

    // The same set in another order or with duplicates changes nothing; so does the default set spelled out.
    EXPECT_FALSE(syncMembers(state, object(R"({"members": ["b", "a-1", "a", "b"]})"), "ceo", bounded));
    json::object defaults = object(R"({"members": ["x", 1]})");
    // The comparison is with the members in effect. The stored list is unreadable, so those are
    // the defaults ana and dan; the set sent is the same, and the malformed list stays as it is.
    EXPECT_FALSE(syncMembers(defaults, object(R"({"members": ["dan", "ana"]})"), "ceo", bounded));
    EXPECT_TRUE(sameJson(defaults, R"({"members": ["x", 1]})"));

    // An empty list is kept as such: the defaults no longer apply.
    json::object empty = object("{}");
    EXPECT_TRUE(syncMembers(empty, object(R"({"members": []})"), "ceo", bounded));
    EXPECT_TRUE(sameJson(members(empty, bounded), "[]"));
}

// The sent revision must be a whole number from 0 up, within the limit if there is one, else the
// refusal is payload. Then it must equal the stored one, else it is a conflict. A stored value
// that is missing or not an integer counts as 0, so 0 is accepted against 2.5.
TEST(RevisionStore, RevisionTest)
{
    struct Case {
        std::string_view sent;
        std::string_view stored;
        std::optional<Refusal> bounded;    // hotel rules
        std::optional<Refusal> unbounded;  // legal rules
    } cases[] = {
        {R"({"revision": 0})", R"({})", std::nullopt, std::nullopt},
        {R"({"revision": 0.0})", R"({"revision": "3"})", std::nullopt, std::nullopt},  // a text is revision 0
        {R"({"revision": 1})", R"({})", Refusal::conflict, Refusal::conflict},
        {R"({"revision": 3})", R"({"revision": 3})", std::nullopt, std::nullopt},
        {R"({"revision": 3.0})", R"({"revision": 3})", std::nullopt, std::nullopt},
        {R"({"revision": 2})", R"({"revision": 3})", Refusal::conflict, Refusal::conflict},
        {R"({"revision": 0})", R"({"revision": 2.5})", std::nullopt, std::nullopt},
        {R"({})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": "0"})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": true})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": null})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": 2.5})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": -1})", R"({})", Refusal::payload, Refusal::payload},
        {R"({"revision": -0.0})", R"({})", std::nullopt, std::nullopt},
        {R"({"revision": 1000000000})", R"({"revision": 1000000000})", std::nullopt, std::nullopt},
        {R"({"revision": 1000000001})", R"({"revision": 1000000001})", Refusal::payload, std::nullopt},
        {R"({"revision": 1e30})", R"({"revision": 3})", Refusal::payload, Refusal::conflict},
        {R"({"revision": 18446744073709551615})", R"({})", Refusal::payload, Refusal::conflict},
    };
    for (const Case& c : cases) {
        const json::object sent = object(c.sent);
        const json::object stored = object(c.stored);
        // Both rule sets see the same pair. With 1000000001 on both sides the bounded rules refuse
        // the payload although the revisions match. The value 18446744073709551615 exceeds a
        // signed 64-bit integer; without a limit it is a conflict with 0 and does not wrap to a
        // negative number.
        EXPECT_EQ(refusalOf([&] { checkRevision(sent, stored, bounded); }), c.bounded) << c.sent << " " << c.stored;
        EXPECT_EQ(refusalOf([&] { checkRevision(sent, stored, unbounded); }), c.unbounded)
            << c.sent << " " << c.stored;
    }
}

TEST(RevisionStore, ANewRecordIsStampedAtRevisionOne)
{
    // An empty stored record counts as revision 0 and so becomes 1. Its first history entry still
    // carries a previous state, the empty object, and both timestamps take the same value.
    EXPECT_TRUE(sameJson(record({}, "ana", "Ana Pop", "2024-03-10T09:15:30Z", "item_saved"), R"({
        "revision": 1,
        "history": [{"action": "item_saved", "actorId": "ana", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previous": {}}],
        "createdAt": "2024-03-10T09:15:30Z", "authorId": "ana", "authorName": "Ana Pop",
        "updatedAt": "2024-03-10T09:15:30Z", "actorId": "ana", "actorName": "Ana Pop"})"));
}

// Author fields are filled in only where the key is absent: the number 42 and the null createdAt
// stay, while the missing authorName becomes "Ana". The previous state in the new entry shows the
// old revision and actor, without the history.
TEST(RevisionStore, AStoredRecordKeepsItsAuthorAndGrowsItsHistory)
{
    const json::object stored = object(R"({
        "id": "a", "revision": 2, "authorId": 42, "createdAt": null, "updatedAt": "T1", "actorId": "dan",
        "actorName": "Dan", "custom": [1],
        "history": [{"action": "first"}]})");
    EXPECT_TRUE(sameJson(record(stored, "ana", "Ana", "T2", "edit"), R"({
        "id": "a", "revision": 3, "authorId": 42, "createdAt": null, "authorName": "Ana", "updatedAt": "T2",
        "actorId": "ana", "actorName": "Ana", "custom": [1],
        "history": [{"action": "first"},
                    {"action": "edit", "actorId": "ana", "actorName": "Ana", "timestamp": "T2",
                     "previous": {"id": "a", "revision": 2, "authorId": 42, "createdAt": null, "updatedAt": "T1",
                                  "actorId": "dan", "actorName": "Dan", "custom": [1]}}]})"));

    // A revision that is not an integer counts as 0.
    EXPECT_EQ(record(object(R"({"revision": "7"})"), "ana", "Ana", "T2", "edit").at("revision"), json::value(1));
}

TEST(RevisionStore, AStampThatWouldLoseHistoryOrWrapTheRevisionIsRefused)
{
    // Appending to any of these would mean discarding what is stored, so the stamp is refused as a
    // storage problem.
    for (std::string_view history : {R"("none")", R"([{"action": "a"}, 3])", "{}"})
        EXPECT_EQ(refusalOf([&] { record(object(R"({"history": )" + std::string(history) + "}"), "a", "A", "T", "x"); }),
                  Refusal::storage)
            << history;
    // This is the largest signed 64-bit value, so adding 1 would overflow. One less, below, is
    // still accepted and reaches the maximum exactly.
    EXPECT_EQ(refusalOf([&] { record(object(R"({"revision": 9223372036854775807})"), "a", "A", "T", "x"); }),
              Refusal::payload);
    EXPECT_EQ(record(object(R"({"revision": 9223372036854775806})"), "a", "A", "T", "x").at("revision"),
              json::value(std::numeric_limits<std::int64_t>::max()));
}

// The text is trimmed first, no-break spaces included, then measured in characters and not bytes.
// A missing key gives an empty text unless it is required; a value of another type, null included,
// is refused even when the field is optional.
TEST(RevisionStore, TextReader)
{
    struct Case {
        std::string_view object;
        std::size_t max;
        bool required;
        std::optional<std::string> text;  // nothing: refused with payload
    } cases[] = {
        {R"({})", 5, false, ""},
        {R"({})", 5, true, std::nullopt},
        {R"({"k": " \n\t "})", 5, true, std::nullopt},
        {R"({"k": " \u00a0 ab \n"})", 5, true, "ab"},
        {R"({"k": "ăâ"})", 2, true, "ăâ"},  // two characters, four bytes
        {R"({"k": "abc"})", 2, false, std::nullopt},
        {R"({"k": "  ab  "})", 2, false, "ab"},  // the limit applies to the trimmed text
        {R"({"k": 12})", 5, false, std::nullopt},
        {R"({"k": null})", 5, false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::string> read;
        const auto refusal = refusalOf([&] { read = text(object(c.object), "k", c.max, c.required); });
        // A refusal leaves read unset, so this one comparison covers the accepted texts and the
        // refused cases alike.
        EXPECT_EQ(read, c.text) << c.object;
        EXPECT_EQ(refusal.has_value(), !c.text.has_value()) << c.object;
        if (refusal) {
            EXPECT_EQ(*refusal, Refusal::payload);
        }
    }
}

// Accepts 0 to 100 with both ends included. The integer flag goes by value and not by spelling, so
// 100.0 passes while 2.5 is refused; numbers in quotes are not converted.
TEST(RevisionStore, NumberReader)
{
    struct Case {
        std::string_view value;
        bool integer;
        std::optional<double> number;  // nothing: refused with payload
    } cases[] = {
        {"0", true, 0}, {"100", true, 100}, {"100.0", true, 100}, {"99.5", false, 99.5},
        {"-0.0", true, 0}, {"2.5", true, std::nullopt}, {"100.01", false, std::nullopt},
        {"-1", false, std::nullopt}, {"-0.01", false, std::nullopt}, {"true", false, std::nullopt},
        {R"("5")", false, std::nullopt}, {"null", false, std::nullopt}, {"[]", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const json::value value = parseJson(c.value);
        std::optional<double> read;
        const auto refusal = refusalOf([&] { read = number(&value, 100, c.integer); });
        EXPECT_EQ(read, c.number) << c.value;
        if (read) {
            // -0.0 equals 0 in the comparison above, so only the sign bit shows that negative zero
            // was turned into plain zero.
            EXPECT_FALSE(std::signbit(*read)) << c.value;
        }
        if (refusal) {
            EXPECT_EQ(*refusal, Refusal::payload);
        }
    }
    // A null pointer, the form for an absent value, is refused like a wrong type.
    EXPECT_EQ(refusalOf([] { number(nullptr, 100, false); }), Refusal::payload);
}

// A missing list reads as empty, but one that is present must be an array of objects throughout:
// the single "c" makes the whole "bad" list a storage refusal, so no element is dropped unnoticed.
TEST(RevisionStore, TakeListMovesTheStoredListOutOrRefusesOneItCannotRead)
{
    json::object state = object(R"({"items": [{"id": "a"}], "bad": [{"id": "b"}, "c"], "text": "x"})");
    EXPECT_TRUE(sameJson(takeList(state, "items"), R"([{"id": "a"}])"));
    EXPECT_TRUE(sameJson(takeList(state, "missing"), "[]"));
    EXPECT_EQ(refusalOf([&] { takeList(state, "bad"); }), Refusal::storage);
    EXPECT_EQ(refusalOf([&] { takeList(state, "text"); }), Refusal::storage);
}

TEST(RevisionStore, FinalCheckStampsTheStoreAndHoldsTheListCaps)
{
    json::object state = object(R"({"schemaVersion": 7, "items": [{}, {}]})");
    // Two items are exactly the cap and pass. The stored schemaVersion 7 is overwritten with 1,
    // and updatedAt takes the time passed in.
    finalCheck(state, "T9", bounded);
    EXPECT_TRUE(sameJson(state, R"({"schemaVersion": 1, "items": [{}, {}], "updatedAt": "T9"})"));

    json::object mistyped = object(R"({"items": "three"})");
    // The cap counts the entries of a list, so a text under the same key is not refused here.
    // There is no expectation because an escaping exception would fail the test by itself.
    finalCheck(mistyped, "T9", bounded);

    json::object over = object(R"({"items": [{}, {}, {}]})");
    EXPECT_EQ(refusalOf([&] { finalCheck(over, "T9", bounded); }), Refusal::payload);
}

TEST(RevisionStore, RefusalsBecomeTheRegistersOwnCases)
{
    // With capacity in between, storage is 4 here but, in the order of names in PrintTo, 3 in
    // Refusal. The translation therefore has to go by case and not by numeric value.
    enum class Invalid { permission, payload, conflict, capacity, storage };
    for (auto [refusal, invalid] : {std::pair{Refusal::permission, Invalid::permission},
                                    std::pair{Refusal::payload, Invalid::payload},
                                    std::pair{Refusal::conflict, Invalid::conflict},
                                    std::pair{Refusal::storage, Invalid::storage}}) {
        try {
            // The init-capture copies the structured binding into the lambda, and the explicit
            // return type gives translated a result type although the body only throws.
            translated<Invalid>([r = refusal]() -> int { throw r; });
            // Without this line a translation that swallowed the refusal would pass unnoticed,
            // since the comparison sits in the handler.
            ADD_FAILURE() << "nothing thrown";
        } catch (Invalid thrown) {
            EXPECT_EQ(thrown, invalid);
        }
    }
    // When nothing is thrown, the step's own result comes back unchanged.
    EXPECT_EQ(translated<Invalid>([] { return 5; }), 5);
}

}  // namespace
}  // namespace zel::RevisionCheckedStore
