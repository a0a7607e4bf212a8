// Governance: document versions and their digests, the views, acknowledgements and approvals.

#include "registers/governance.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zel::Governance {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::sameJson;

// Each entry stands for one way a document can be filled in. "code" has everything; "policy" lacks
// title and version, so fallbacks apply; the role has a stale body in section 3 and a second
// section with no number; "broken" is a string, so it never becomes a document.
constexpr std::string_view kManifest = R"({
    "code": {"title": "Cod etic", "version": "2.0", "sections": [{"number": 1, "body": "Fii corect."}]},
    "policy": {"sections": []},
    "role:morevan": {"title": "Rol tehnic", "sections": [{"number": 3, "body": "vechi"}, {"body": "fără număr"}]},
    "broken": "not a document"})";

// Keys are the role id without its "role:" prefix, a colon and the section number. "morevan:3"
// replaces the body "vechi" in the manifest above, and "morevan:0" serves the section that has no
// number.
constexpr std::string_view kManual = R"({"roleSections": {"morevan:3": "Verifică instalațiile.", "morevan:0": "Zero"}})";

// A receipt already in a store. Its hash "H0" matches no document, which doesn't matter to the
// view test: receipts are picked there by actor and must come through unchanged.
constexpr std::string_view kReceipt = R"({"id": "OLD", "document": "code", "version": "2.0", "hash": "H0",
    "actorId": "morevan", "actorName": "Mihai", "timestamp": "T0", "note": "",
    "legalFormalities": "Confirmare internă; nu înlocuiește formele legale obligatorii."})";

// Parsed anew on each call, so a test may edit its copy, as the changed version of "code" does
// further down, without affecting the expected hashes computed elsewhere.
json::object manifest() { return object(kManifest); }
json::object manual() { return object(kManual); }

// Hash of the document as resolved, so for a role it covers the manual's bodies and not those in
// the manifest. The id must be one that document() can resolve: the optional is dereferenced
// unchecked, which rules out "broken" and ids the manifest lacks.
std::string hashOf(std::string_view id)
{
    return digest(*document(id, manifest(), manual()));
}

// Applies one action and returns the resulting store; a refusal leaves as a thrown Invalid. The
// store is taken by value, so the caller's object can be compared or reused afterwards. The name
// is fixed whoever acts, which is why the cofounder's approval below also carries "Mihai Pop".
json::object run(std::string_view action, const json::object& payload, json::object store,
                 std::string_view actor = "morevan")
{
    return test::applied(apply, std::move(store),
                         {.action = action, .payload = payload, .actor = actor, .name = "Mihai Pop",
                          .manifest = manifest(), .manual = manual(), .context = test::context()});
}

// The snapshot made of a copy of the store.
json::object snapshotOf(json::object store, const json::object& manifest, const json::object& manual,
                        std::string_view actor, std::string_view name)
{
    // snapshot() writes into the object it is given, so the by-value parameter keeps the caller's
    // store as it was.
    snapshot(store, manifest, manual, actor, name);
    return store;
}

// The payload text with "$code" and "$role" standing for the current hashes of those documents.
json::object payloadOf(std::string text)
{
    // The search restarts from the beginning after each replacement, so repeated marks are all
    // filled in. It ends because a hash is hexadecimal text and can't contain a new mark. Payloads
    // without marks pass through unchanged.
    for (auto [mark, id] : {std::pair{"$code", "code"}, std::pair{"$role", "role:morevan"}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, std::string_view(mark).size(), hashOf(id));
    return object(text);
}

TEST(Governance, DigestIsOfSortedJsonWithEscapedSlashes)
{
    // SHA-256 of {"a":"x\/y","b":[{"c":1,"d":"é"}]}
    EXPECT_EQ(digest(object(R"({"b": [{"d": "é", "c": 1}], "a": "x/y"})")),
              "178794638e31f85b41a8665831649987b702865129d65780373cdd1cb035df1a");
    // An object that cannot be written hashes as no bytes.
    json::object unwritable;
    // The byte 0xff can't occur in UTF-8, so serialization fails. The digest is then that of empty
    // input, a value shared by all objects that can't be written.
    unwritable["bad"] = std::string_view("\xff");
    EXPECT_EQ(digest(unwritable), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Governance, RoleDocumentsTakeTheirSectionsFromTheManual)
{
    // Section 3 exists under a plain and a versioned key with different texts, so the body that
    // turns up shows which key was used.
    json::object roles = object(R"({"roleSections": {"r:3": "unu", "r:v2.1:3": "doi", "r:0": "zero"}})");
    struct Case {
        std::string label;
        std::string entry;
        std::string expected;
    };
    // Version "2.1" with number 3.0 looks up "r:v2.1:3": the key has no fraction, while the number
    // in the document stays 3.0. A version that isn't text counts as 1.0. The text "3" isn't a
    // number, so that section takes "r:0", and section 4, with no key, gets no body. A single
    // entry that isn't an object leaves the whole list alone, even the section 3 that has a
    // matching key.
    const Case cases[] = {
        {"version 1.0 uses the plain key", R"({"version": "1.0", "sections": [{"number": 3, "body": "x"}]})",
         R"({"version": "1.0", "sections": [{"number": 3, "body": "unu"}]})"},
        {"a later version uses the versioned key", R"({"version": "2.1", "sections": [{"number": 3.0}]})",
         R"({"version": "2.1", "sections": [{"number": 3.0, "body": "doi"}]})"},
        {"a numeric version uses the 1.0 keys", R"({"version": 2.1, "sections": [{"number": 3}]})",
         R"({"version": 2.1, "sections": [{"number": 3, "body": "unu"}]})"},
        {"a section without a number is section 0", R"({"sections": [{"number": "3"}, {"number": 4}]})",
         R"({"sections": [{"number": "3", "body": "zero"}, {"number": 4}]})"},
        {"sections that are not objects stay", R"({"sections": [{"number": 3}, 1]})",
         R"({"sections": [{"number": 3}, 1]})"},
    };
    for (const Case& c : cases) {
        json::object list;
        list["role:r"] = object(c.entry);
        list["r:3"] = object(c.entry);
        std::optional<json::object> role = document("role:r", list, roles);
        // Fatal on purpose, since the next line dereferences the result.
        ASSERT_TRUE(role) << c.label;
        EXPECT_TRUE(sameJson(*role, c.expected)) << c.label;
        // Only "role:" documents take bodies from the manual.
        EXPECT_TRUE(sameJson(*document("r:3", list, roles), c.entry)) << c.label;
    }

    // One value that isn't text, here "r:4", disables the whole map: section 3 gets no body
    // although "r:3" is usable.
    json::object list = object(R"({"role:r": {"sections": [{"number": 3}]}})");
    EXPECT_TRUE(sameJson(*document("role:r", list, object(R"({"roleSections": {"r:3": "unu", "r:4": 4}})")),
                         R"({"sections": [{"number": 3}]})"));
    // An entry of the wrong type and an absent one give the same empty result, and actions refuse
    // both with the same reason, as the refusal table shows.
    EXPECT_FALSE(document("broken", manifest(), manual()));
    EXPECT_FALSE(document("missing", manifest(), manual()));
}

// The ceo and the cofounder see the store whole, including keys such as "other". Another account
// gets just two keys: receipts narrowed to its own, and approvals unfiltered.
TEST(Governance, ViewByAccount)
{
    // R2 belongs to someone else. R3 holds the right id inside an array, which doesn't count as a
    // match: actorId has to be that very text.
    const std::string store = R"({"receipts": [)" + std::string(kReceipt) +
                              R"(, {"id": "R2", "actorId": "luvi-murt"}, {"id": "R3", "actorId": ["morevan"]}],
        "approvals": [{"id": "A1", "actorId": "cofounder"}], "other": 1})";
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), "ceo"), store));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), "cofounder"), store));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), "morevan"), R"({"receipts": [)" + std::string(kReceipt) +
                                                                 R"(], "approvals": [{"id": "A1", "actorId": "cofounder"}]})"));
    // Both lists are present even for an empty store, so a reader needn't test for missing keys.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "morevan"), R"({"receipts": [], "approvals": []})"));
    // A receipt that isn't an object is dropped, while approvals are handed on as they are, even
    // when they aren't a list.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"receipts": [1], "approvals": "x"})"), "morevan"),
                         R"({"receipts": [], "approvals": "x"})"));
}

TEST(Governance, SnapshotListsEveryManifestDocument)
{
    // The stored "documents" and "viewer" are there to be overwritten; the snapshot must compute
    // both rather than pass on what the store holds.
    json::object view = snapshotOf(object(R"({"receipts": [], "documents": "stale", "viewer": 1})"), manifest(),
                                 manual(), "morevan", "Mihai Pop");
    // "policy" shows the fallbacks: its id serves as title and "1.0" as version. "broken" is left
    // out, as it yields no document.
    const std::string expected = R"({"receipts": [], "approvals": [], "viewer": {"id": "morevan", "name": "Mihai Pop"},
        "documents": {
            "code": {"id": "code", "title": "Cod etic", "version": "2.0", "hash": ")" + hashOf("code") + R"("},
            "policy": {"id": "policy", "title": "policy", "version": "1.0", "hash": ")" + hashOf("policy") + R"("},
            "role:morevan": {"id": "role:morevan", "title": "Rol tehnic", "version": "1.0",
                             "hash": ")" + hashOf("role:morevan") + R"("}}})";
    EXPECT_TRUE(sameJson(view, expected));
    // An empty manifest still gives a "documents" object, just with nothing in it.
    EXPECT_TRUE(sameJson(snapshotOf({}, {}, {}, "ceo", "Ana")["documents"], "{}"));

    // The role document's hash is that of its text with the manual's sections, and moves with them.
    EXPECT_EQ(hashOf("role:morevan"),
              digest(object(R"({"title": "Rol tehnic", "sections": [{"number": 3, "body": "Verifică instalațiile."},
                                                                    {"body": "Zero"}]})")));
    // Only the text of section 3 differs. The role's hash must change, so a hash taken before the
    // edit is no longer accepted, while "code" takes nothing from the manual and keeps its hash.
    json::object edited = object(R"({"roleSections": {"morevan:3": "Altă formulare.", "morevan:0": "Zero"}})");
    json::object after = snapshotOf({}, manifest(), edited, "morevan", "Mihai Pop");
    EXPECT_NE(after["documents"].at("role:morevan").at("hash"), json::value(hashOf("role:morevan")));
    EXPECT_EQ(after["documents"].at("code").at("hash"), json::value(hashOf("code")));
}

TEST(Governance, AcknowledgeRecordsOneReceiptPerVersion)
{
    // The store has no "receipts" key, so the action must create the list and leave the other keys
    // untouched.
    json::object store = object(R"({"approvals": [{"id": "A1"}], "other": {"kept": true}})");
    json::object next = run("acknowledge", payloadOf(R"({"document": "code", "hash": "$code", "read": true})"),
                            store);
    const std::string receipt = R"({"id": "ID-1", "document": "code", "version": "2.0", "hash": ")" +
                                hashOf("code") + R"(", "actorId": "morevan", "actorName": "Mihai Pop",
        "timestamp": "2024-03-10T09:15:30Z", "note": "",
        "legalFormalities": "Confirmare internă; nu înlocuiește formele legale obligatorii."})";
    EXPECT_TRUE(sameJson(next, R"({"approvals": [{"id": "A1"}], "other": {"kept": true}, "receipts": [)" +
                                   receipt + "]}"));

    // Twice: the same store.
    json::object twice =
        run("acknowledge", payloadOf(R"({"document": "code", "hash": "$code", "read": true, "note": "iar"})"), next);
    // The second call carries a new note, yet nothing is added or updated: the first receipt for
    // this hash stands, with its empty note.
    EXPECT_TRUE(sameJson(twice, *json::serialize(next)));

    // The same document after its text changed: a second receipt for the new hash and version.
    json::object changedManifest = manifest();
    // Editing the version alone is enough to change the hash, because the digest covers the whole
    // entry and not just its sections.
    changedManifest["code"].get_object()["version"] = "2.1";
    const std::string newHash = digest(changedManifest["code"].get_object());
    json::object payload = object(R"({"document": "code", "read": true})");
    payload["hash"] = newHash;
    // Called directly because run() always supplies the unedited manifest, against which the new
    // hash would be refused.
    json::object third = test::applied(apply, next,
                                       {.action = "acknowledge", .payload = payload, .actor = "morevan",
                                        .name = "Mihai Pop", .manifest = changedManifest, .manual = manual(),
                                        .context = test::context()});
    const json::array& receipts = third.at("receipts").get_array();
    // Fatal, because the lines below index the second receipt. The new one goes at the end, after
    // the receipt for the older version.
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[1].at("hash"), json::value(newHash));
    EXPECT_EQ(receipts[1].at("version"), json::value("2.1"));

    // One's own role document, and a receipt list that cannot be read is refused rather than replaced.
    EXPECT_EQ(run("acknowledge", payloadOf(R"({"document": "role:morevan", "hash": "$role", "read": true})"), {})
                  .at("receipts")
                  .get_array()
                  .size(),
              1u);
    // The list mixes a proper receipt with a string. Starting a new list instead of refusing would
    // lose receipt "R".
    EXPECT_THROW(run("acknowledge", payloadOf(R"({"document": "code", "hash": "$code", "read": true})"),
                     object(R"({"receipts": [{"id": "R"}, "x"]})")),
                 Invalid);
}

TEST(Governance, ApproveByTheCofounder)
{
    // The payload has no hash, which an approval may omit; the record then takes the document's
    // current one. The note is stored with its outer spaces, though a note of nothing but
    // whitespace is refused.
    json::object next = run("approve", object(R"({"document": "policy", "note": "  Aprobat  "})"),
                            object(R"({"receipts": [{"id": "R"}], "approvals": []})"), "cofounder");
    EXPECT_TRUE(sameJson(next, R"({"receipts": [{"id": "R"}], "approvals": [{"id": "ID-1", "document": "policy",
        "version": "1.0", "hash": ")" + hashOf("policy") + R"(", "actorId": "cofounder", "actorName": "Mihai Pop",
        "timestamp": "2024-03-10T09:15:30Z", "note": "  Aprobat  ",
        "legalFormalities": "Confirmare internă; nu înlocuiește formele legale obligatorii."}]})"));
}

TEST(Governance, Refusals)
{
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string actor;
        // Empty means the action must go through.
        std::optional<Invalid> expected;
    };
    // The rows also fix the order of checks for an acknowledgement: document, hash, rights, then
    // "read". An old hash on another's role gives payload, the current hash gives permission, and
    // it stays permission when "read" is missing too. For an approval, a hash is optional but must
    // be current if given; a wrong actor or an unusable note is a matter of permission. "reject"
    // is refused even with a valid document, hash, note and actor.
    const Case cases[] = {
        {"no document", "acknowledge", R"({"hash": "$code", "read": true})", "morevan", Invalid::payload},
        {"a document id that is no text", "approve", R"({"document": 1, "note": "ok"})", "cofounder",
         Invalid::payload},
        {"a document the manifest lacks", "approve", R"({"document": "missing", "note": "ok"})", "cofounder",
         Invalid::payload},
        {"a manifest entry that is no object", "approve", R"({"document": "broken", "note": "ok"})", "cofounder",
         Invalid::payload},
        {"an old hash comes before rights", "acknowledge",
         R"({"document": "role:morevan", "hash": "old", "read": true})", "luvi-murt", Invalid::payload},
        {"another's role document", "acknowledge", R"({"document": "role:morevan", "hash": "$role", "read": true})",
         "luvi-murt", Invalid::permission},
        {"another's role document, unread", "acknowledge", R"({"document": "role:morevan", "hash": "$role"})",
         "ceo", Invalid::permission},
        {"not read", "acknowledge", R"({"document": "code", "hash": "$code"})", "morevan", Invalid::payload},
        {"read false", "acknowledge", R"({"document": "code", "hash": "$code", "read": false})", "morevan",
         Invalid::payload},
        {"read as text", "acknowledge", R"({"document": "code", "hash": "$code", "read": "true"})", "morevan",
         Invalid::payload},
        {"no hash", "acknowledge", R"({"document": "code", "read": true})", "morevan", Invalid::payload},
        {"a hash that is no text", "acknowledge", R"({"document": "code", "hash": 1, "read": true})", "morevan",
         Invalid::payload},
        {"approve with an old hash", "approve", R"({"document": "code", "hash": "old", "note": "ok"})", "cofounder",
         Invalid::payload},
        {"approve with the current hash", "approve", R"({"document": "code", "hash": "$code", "note": "ok"})",
         "cofounder", std::nullopt},
        {"approve by ceo", "approve", R"({"document": "code", "note": "ok"})", "ceo", Invalid::permission},
        {"approve with a blank note", "approve", R"({"document": "code", "note": " \n "})", "cofounder",
         Invalid::permission},
        {"approve without note", "approve", R"({"document": "code"})", "cofounder", Invalid::permission},
        {"approve with a note that is no text", "approve", R"({"document": "code", "note": 5})", "cofounder",
         Invalid::permission},
        {"a rejection", "reject", R"({"document": "code", "hash": "$code", "note": "nu"})", "cofounder",
         Invalid::payload},
    };
    for (const Case& c : cases) {
        // Each row starts from an empty store, so an accepted row can't influence the next. Hash
        // marks are filled in here, and payloads without them are used as written.
        std::optional<Invalid> reason =
            test::refusalOf<Invalid>([&] { run(c.action, payloadOf(c.payload), {}, c.actor); });
        EXPECT_EQ(reason, c.expected) << c.label;
    }
}

}  // namespace
}  // namespace zel::Governance
