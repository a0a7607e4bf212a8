// Legal documents: the view, the main paths of every action, their refusal ladders and the store file.

#include "legal_documents_test_support.h"

#include "platform/data_format_error.h"
#include "registers/register_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace zel::LegalDocuments {
namespace {

using namespace fixtures;
using test::object;
using test::sameJson;

constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";
// The text form of test::at(2024, 3, 11, 10, 0, 0), the time the tests pass to run for a change
// made after the first one. Change one and the other must follow, or the stamp comparisons fail.
constexpr std::string_view kLaterStamp = "2024-03-11T10:00:00Z";

// A valid document as the page sends it.
constexpr std::string_view kFields = R"({
    "section": "contracts", "type": "Contract de închiriere", "status": "draft",
    "project": " Vila Nord\n", "title": "Chirie birou"})";

// base with the keys of patch replacing or added to its own; a null value removes the key.
json::object patched(json::object base, std::string_view patch)
{
    // Null marks a removal, so a patch can't give a key the JSON value null. A case with "title":
    // null therefore tests a payload that lacks the key.
    for (const auto& [key, value] : object(patch)) {
        if (value.is_null())
            base.erase(key);
        else
            base[key] = value;
    }
    return base;
}

// Parses kFields again at each call, so a case can change its payload without touching that of
// another.
json::object fieldsWith(std::string_view patch)
{
    return patched(object(kFields), patch);
}

std::string text(std::size_t length, std::string_view unit = "a")
{
    std::string result;
    for (std::size_t i = 0; i < length; ++i)
        result += unit;
    return result;
}

// Applies one action to its own copy of the store and returns that copy, so the caller's store
// stays as it was and can serve several cases. A refusal leaves by exception and the copy is lost.
// The name is fixed for every actor, which is why a change by "ana" is still expected to carry
// "Corina Vela".
json::object run(std::string_view action, const json::object& payload, json::object store,
                 std::string_view actor = "corvela", const std::optional<Staged>& file = std::nullopt,
                 registers::Clock::time_point now = test::at(2024, 3, 10))
{
    apply(store, {.action = action, .payload = payload, .actor = actor, .name = "Corina Vela",
                  .context = test::context(now)},
          file);
    return store;
}

// The initial store with one document (kDocument, revision 1, one version) added by "corvela", and "ana" as
// the one member.
json::object storeWithDocument()
{
    // Starts from a store that holds only its members and lets the add action fill in the rest.
    // "corvela" can add here without being in the list.
    json::object store = run("add", object(kFields), object(R"({"members": ["ana"]})"), "corvela", staged());
    return store;
}

// The kind is tested first, so a value of another kind gives a marker that shows up in the failed
// comparison. The result points into value, which must outlive it.
std::string_view textOf(const json::value& value)
{
    return value.is_string() ? std::string_view(value.get_string()) : "<not a text>";
}

// Gives a reference into store, so tests can edit the document in place. It needs "documents" to
// be a list whose first row is an object, and it is not to be used once that list is replaced.
json::object& firstDocument(json::object& store)
{
    return store["documents"].get_array()[0].get_object();
}

// The payload for actions that need nothing more than a document and the revision the caller last
// saw. With "update" it lacks the fields, so only a refusal that comes before the field checks can
// be told apart with it.
json::object revisionPayload(std::int64_t revision, std::string_view id = kDocument)
{
    json::object payload;
    payload["id"] = id;
    payload["revision"] = revision;
    return payload;
}

TEST(LegalDocuments, ViewByAccount)
{
    // What a privileged account sees of a store nobody has changed: the default member list, both
    // rights and an empty stamp. The size limit is 20 * 1024 * 1024 = 20971520 bytes.
    const std::string full =
        R"({"documents": [], "members": ["corvela"], "canWrite": true, "canValidate": true,
            "maxFileBytes": 20971520, "updatedAt": ""})";
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), "corvela"), full));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), "dravo-temrin"), full));
    // An account without access gets an empty object, not an error and not a view with its rights
    // set to false.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, initial(), "ana"), "{}"));
    // A store without its keys shows the defaults.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object("{}"), "corvela"), full));

    // Here the list names only "ana". She may write but not validate, which separates the rights
    // of a member from those of the head and the management.
    json::object synced = object(R"({"members": ["ana"], "documents": [], "updatedAt": "T1"})");
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, synced, "ana"),
                         R"({"documents": [], "members": ["ana"], "canWrite": true, "canValidate": false,
                             "maxFileBytes": 20971520, "updatedAt": "T1"})"));
    // The head reads whether or not the members name it.
    EXPECT_TRUE(zel::test::viewed(filtered, synced, "corvela").at("canWrite").as_bool());
    // Members that are not all texts fall back to the default members.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"members": ["ana", 3]})"), "ana"), "{}"));
    // One wrong element drops the whole list, not just that element: "ana" loses her access
    // although her name is a valid text, and the view shows the default in its place.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"members": ["ana", 3]})"), "corvela")["members"], R"(["corvela"])"));
}

// Checks what the view leaves out. The stored file name goes while the hash stays, rows that are
// not objects vanish from both lists, and an unknown key at the top of the store is not passed on.
TEST(LegalDocuments, ViewKeepsStoredNamesOnThisSide)
{
    json::object store = object(R"({"documents": [
        {"id": "a", "title": "T", "validation": {"by": "ceo"},
         "versions": [{"id": "v", "fileName": "c.pdf", "size": 3, "ext": "pdf", "storedName": "v.pdf",
                       "sha256": "ff"}, "not a row"]},
        {"id": "b"},
        "not a document"], "custom": 1})");
    // Document "b" has no versions in the store but gets an empty list here, so whoever reads the
    // view can count on the key being there.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "ceo"), R"({
        "documents": [
            {"id": "a", "title": "T", "validation": {"by": "ceo"},
             "versions": [{"id": "v", "fileName": "c.pdf", "size": 3, "ext": "pdf", "sha256": "ff"}]},
            {"id": "b", "versions": []}],
        "members": ["corvela"], "canWrite": true, "canValidate": true, "maxFileBytes": 20971520,
        "updatedAt": ""})"));
}

TEST(LegalDocuments, AddRecordsTheDocumentWithItsFirstVersion)
{
    // The id in the payload must lose to the one the staged file carries. There is no "notes" key
    // once the patch is applied, so the document below is expected to hold an empty text for it.
    json::object payload = fieldsWith(R"({"id": "ignored", "notes": null})");
    json::object next = run("add", payload, object("{}"), "corvela", staged());
    // The whole store is compared, so a key added to or dropped from the stored form fails here.
    // The project lost its outer blanks and line break, "previous" is empty as there was no
    // earlier state, and a store that began as {} gained its schema version and members.
    EXPECT_TRUE(sameJson(next, R"({
        "schemaVersion": 1, "members": ["corvela"], "updatedAt": "2024-03-10T09:15:30Z",
        "documents": [{
            "id": "0D0D0D0D-0000-4000-8000-00000000000D",
            "section": "contracts", "type": "Contract de închiriere", "status": "draft",
            "project": "Vila Nord", "title": "Chirie birou", "notes": "",
            "revision": 1,
            "history": [{"action": "document_added", "actorId": "corvela", "actorName": "Corina Vela",
                         "timestamp": "2024-03-10T09:15:30Z", "previous": {}}],
            "createdAt": "2024-03-10T09:15:30Z", "authorId": "corvela", "authorName": "Corina Vela",
            "updatedAt": "2024-03-10T09:15:30Z", "actorId": "corvela", "actorName": "Corina Vela",
            "versions": [{
                "id": "0A0A0A0A-0000-4000-8000-00000000000A", "fileName": "Contract.pdf", "size": 1234,
                "ext": "pdf", "storedName": "0A0A0A0A-0000-4000-8000-00000000000A.pdf",
                "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                "addedAt": "2024-03-10T09:15:30Z", "authorId": "corvela", "authorName": "Corina Vela"}]}]})"));

    // A second document goes to the end; the first stays as it was.
    json::object second = run("add", fieldsWith(R"({"section": "claims", "type": "Creanță"})"), next, "ceo",
                              staged(kOtherDocument, kNextVersion));
    // Fatal on purpose: the lines below index the second row, which must exist.
    ASSERT_EQ(second["documents"].get_array().size(), 2u);
    EXPECT_TRUE(json::equal(second["documents"].get_array()[0], next["documents"].get_array()[0]));
    EXPECT_EQ(textOf(second["documents"].get_array()[1].at("id")), kOtherDocument);
}

// Each case changes one thing in a valid payload and expects either a refusal or, with
// std::nullopt, acceptance. The length limits are tested on both sides of the edge, such as a
// title of 160 and 161 characters.
TEST(LegalDocuments, AddChecksEveryField)
{
    struct Case {
        std::string label;
        json::object payload;
        std::optional<Invalid> expected;
    };
    // The allowed types depend on the section, so "Alt contract" fits contracts but is refused
    // under permits. Sections, types and statuses must match exactly, capitals and blanks
    // included, while the project is trimmed before it is judged, so one of blanks alone counts as
    // missing. The accented project of 100 letters passes, so the limit can't be counting its
    // bytes or its raw code points.
    const Case cases[] = {
        {"a type of another section", fieldsWith(R"({"section": "permits", "type": "Alt contract"})"),
         Invalid::payload},
        {"permits take Alt document", fieldsWith(R"({"section": "permits", "type": "Alt document"})"),
         std::nullopt},
        {"claims take Alt document", fieldsWith(R"({"section": "claims", "type": "Alt document"})"), std::nullopt},
        {"types keep their diacritics", fieldsWith(R"({"type": "Contract de inchiriere"})"), Invalid::payload},
        {"types are not trimmed", fieldsWith(R"({"type": " Alt contract"})"), Invalid::payload},
        {"unknown section", fieldsWith(R"({"section": "Contracts"})"), Invalid::payload},
        {"no section", fieldsWith(R"({"section": null})"), Invalid::payload},
        {"no type", fieldsWith(R"({"type": null})"), Invalid::payload},
        {"status with a capital", fieldsWith(R"({"status": "Draft"})"), Invalid::payload},
        {"status not a text", fieldsWith(R"({"status": 1})"), Invalid::payload},
        {"every status", fieldsWith(R"({"status": "expired"})"), std::nullopt},
        {"project blank", fieldsWith(R"({"project": " \n\t"})"), Invalid::payload},
        {"project missing", fieldsWith(R"({"project": null})"), Invalid::payload},
        {"project 101", fieldsWith(R"({"project": ")" + text(101) + R"("})"), Invalid::payload},
        {"project 100 accented characters", fieldsWith(R"({"project": ")" + text(100, "a\u0306") + R"("})"),
         std::nullopt},
        {"title 160", fieldsWith(R"({"title": ")" + text(160) + R"("})"), std::nullopt},
        {"title 161", fieldsWith(R"({"title": ")" + text(161) + R"("})"), Invalid::payload},
        {"notes 4000", fieldsWith(R"({"notes": ")" + text(4000) + R"("})"), std::nullopt},
        {"notes 4001", fieldsWith(R"({"notes": ")" + text(4001) + R"("})"), Invalid::payload},
        {"notes not a text", fieldsWith(R"({"notes": 5})"), Invalid::payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal([&] { run("add", c.payload, initial(), "corvela", staged()); }), c.expected);
    }
}

// Fixes the order of the checks as well as their results, since the first failing check decides
// what the user is told. Access to the register comes first, then the action, then the document,
// then the revision and after it the fields. Cases with two faults show which wins: an unknown
// action by an outsider is a permission refusal, and a stale revision with bad fields is a
// conflict.
TEST(LegalDocuments, RefusalLadder)
{
    const json::object store = storeWithDocument();
    json::object malformedHistory = store;
    firstDocument(malformedHistory)["history"] = "lost";
    // There is no member list here, so the case that uses this store runs as "corvela", who has
    // access by default. Another account would be refused before the broken list was reached.
    const json::object malformedDocuments = object(R"({"documents": {"id": "x"}})");

    // kFields for kDocument at revision 1, patched.
    auto updatePayload = [](std::string_view patch) {
        // The patch goes on last, so a case can replace or remove the id and the revision as well
        // as the fields. The id is that of the document storeWithDocument adds.
        return patched(fieldsWith(R"({"id": "0D0D0D0D-0000-4000-8000-00000000000D", "revision": 1})"), patch);
    };
    struct Case {
        std::string label;
        std::string action;
        json::object payload;
        json::object store;
        std::string actor;
        std::optional<Staged> file;
        // Not optional, unlike in AddChecksEveryField: every case in this table must be refused.
        Invalid expected;
    };
    // The stored revision is 1. Whole numbers other than 1, such as 0, 2 or even 1e30, are a
    // conflict, while a text, true, 2.5, -1 or a missing key is a malformed payload. For
    // "validate" the right to do so is checked after the revision, so a member with revision 0
    // gets a conflict and with revision 1 a permission refusal.
    const Case cases[] = {
        {"an account in no list", "update", updatePayload("{}"), store, "ruvik", std::nullopt, Invalid::permission},
        {"unknown action by an account in no list", "remove", {}, store, "ruvik", std::nullopt,
         Invalid::permission},
        {"unknown action by a writer", "remove", {}, store, "ana", std::nullopt, Invalid::payload},
        {"load is no change", "load", {}, store, "ana", std::nullopt, Invalid::payload},
        {"action names are exact", "Update", updatePayload("{}"), store, "ana", std::nullopt, Invalid::payload},

        {"add without a file", "add", object(kFields), store, "ana", std::nullopt, Invalid::payload},
        {"add of a document id already taken", "add", object(kFields), store, "ana", staged(kDocument, kNextVersion),
         Invalid::payload},

        {"update of an id with blanks", "update", updatePayload(R"({"id": " 0D0D0D0D-0000-4000-8000-00000000000D"})"),
         store, "ana", std::nullopt, Invalid::payload},
        {"update without id", "update", revisionPayload(1, ""), store, "ana", std::nullopt, Invalid::payload},
        {"update of a stale revision", "update", updatePayload(R"({"revision": 0})"), store, "ana", std::nullopt,
         Invalid::conflict},
        {"update of a future revision", "update", updatePayload(R"({"revision": 2})"), store, "ana", std::nullopt,
         Invalid::conflict},
        {"a whole revision past any stored one", "update", updatePayload(R"({"revision": 1e30})"), store, "ana",
         std::nullopt, Invalid::conflict},
        {"revision as a text", "update", updatePayload(R"({"revision": "1"})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"revision as true", "update", updatePayload(R"({"revision": true})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"revision 2.5", "update", updatePayload(R"({"revision": 2.5})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"revision -1", "update", updatePayload(R"({"revision": -1})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"revision missing", "update", updatePayload(R"({"revision": null})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"update without status", "update", updatePayload(R"({"status": null})"), store, "ana", std::nullopt,
         Invalid::payload},
        {"update with a stale revision and bad fields", "update",
         updatePayload(R"({"revision": 0, "status": null})"), store, "ana", std::nullopt, Invalid::conflict},

        {"addVersion without a file", "addVersion", revisionPayload(1), store, "ana", std::nullopt,
         Invalid::payload},
        {"addVersion of a file staged for another document", "addVersion", revisionPayload(1), store, "ana",
         staged(kOtherDocument, kNextVersion), Invalid::payload},
        {"addVersion to no document", "addVersion", revisionPayload(1, kOtherDocument), store, "ana",
         staged(kOtherDocument, kNextVersion), Invalid::payload},
        {"addVersion of a stale revision", "addVersion", revisionPayload(0), store, "ana",
         staged(kDocument, kNextVersion), Invalid::conflict},

        {"validate by a member", "validate", revisionPayload(1), store, "ana", std::nullopt, Invalid::permission},
        {"validate by a member with a stale revision", "validate", revisionPayload(0), store, "ana", std::nullopt,
         Invalid::conflict},
        {"validate of no document", "validate", revisionPayload(1, kOtherDocument), store, "corvela", std::nullopt,
         Invalid::payload},

        {"a stored history that is not a list", "update", updatePayload("{}"), malformedHistory, "ana",
         std::nullopt, Invalid::storage},
        {"a stored document list that is not a list", "add", object(kFields), malformedDocuments, "corvela",
         staged(), Invalid::storage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal([&] { run(c.action, c.payload, c.store, c.actor, c.file); }), c.expected);
    }
}

// The expected document is built from the one before the change, so a field that should have
// stayed, such as the creation stamp or the first author, fails the test if it moves.
TEST(LegalDocuments, UpdateStampsTheDocumentAndReplacesItsFields)
{
    json::object store = storeWithDocument();
    const json::object before = firstDocument(store);
    // The blanks around the title must be trimmed, and the key "custom" must not reach the stored
    // document, since only known fields are taken from the payload.
    json::object payload = fieldsWith(R"({"status": "signed", "title": " Chirie 2024 ", "notes": "Semnat.",
                                           "revision": 1, "custom": "not stored"})");
    payload["id"] = kDocument;
    json::object next = run("update", payload, store, "ana", std::nullopt, test::at(2024, 3, 11, 10, 0, 0));

    json::object expected = before;
    expected["status"] = "signed";
    expected["title"] = "Chirie 2024";
    expected["notes"] = "Semnat.";
    expected["revision"] = 2;
    expected["updatedAt"] = kLaterStamp;
    expected["actorId"] = "ana";
    expected["actorName"] = "Corina Vela";
    json::object entry = registers::historyEntry("document_updated", "ana", "Corina Vela", kLaterStamp);
    // The entry holds the document as it was, without its own history. With it, every entry would
    // contain all earlier ones and the document would grow out of proportion.
    entry["previous"] = registers::withoutHistory(before);
    expected["history"].get_array().push_back(entry);
    EXPECT_TRUE(json::equal(firstDocument(next), expected)) << test::show(firstDocument(next));
    EXPECT_EQ(textOf(next["updatedAt"]), kLaterStamp);
}

// A validation holds for the content that was validated. The cases show which later changes keep
// it and which withdraw it, depending on the action and on who acts.
TEST(LegalDocuments, ValidationAndWhoKeepsIt)
{
    json::object validated = run("validate", revisionPayload(1), storeWithDocument(), "corvela", std::nullopt,
                                 test::at(2024, 3, 11, 10, 0, 0));
    json::object& document = firstDocument(validated);
    EXPECT_TRUE(sameJson(document["validation"],
                         R"({"by": "corvela", "byName": "Corina Vela", "at": "2024-03-11T10:00:00Z"})"));
    // Validating is a change like the others and raises the revision from 1 to 2, so the payloads
    // below must carry 2 to avoid a conflict.
    EXPECT_TRUE(sameJson(document["revision"], "2"));
    EXPECT_EQ(textOf(document["history"].get_array().back().at("action")), "document_validated");

    // These fields equal the stored ones, so an update by a member withdraws the validation even
    // when it alters no value.
    json::object update = fieldsWith(R"({"revision": 2})");
    update["id"] = kDocument;
    struct Case {
        std::string label;
        std::string action;
        json::object payload;
        std::string actor;
        std::optional<Staged> file;
        bool kept;
    };
    const Case cases[] = {
        {"an edit by the head keeps it", "update", update, "corvela", std::nullopt, true},
        {"an edit by the management keeps it", "update", update, "cofounder", std::nullopt, true},
        {"an edit by a member withdraws it", "update", update, "ana", std::nullopt, false},
        {"a new file withdraws it, whoever adds it", "addVersion", revisionPayload(2), "ceo",
         staged(kDocument, kNextVersion), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        json::object next = run(c.action, c.payload, validated, c.actor, c.file);
        // Only the presence of the key is compared, so a withdrawn validation has to be removed,
        // not set to null.
        EXPECT_EQ(firstDocument(next).contains("validation"), c.kept);
    }
}

TEST(LegalDocuments, AddVersionAppendsARowUpToTwoHundred)
{
    json::object store = storeWithDocument();
    const json::object before = firstDocument(store);
    json::object next = run("addVersion", revisionPayload(1), store, "ana", staged(kDocument, kNextVersion),
                            test::at(2024, 3, 11, 10, 0, 0));
    json::object& document = firstDocument(next);
    EXPECT_TRUE(sameJson(document["revision"], "2"));
    EXPECT_TRUE(sameJson(document["versions"].get_array().back(), R"({
        "id": "0B0B0B0B-0000-4000-8000-00000000000B", "fileName": "Contract.pdf", "size": 1234, "ext": "pdf",
        "storedName": "0B0B0B0B-0000-4000-8000-00000000000B.pdf",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "addedAt": "2024-03-11T10:00:00Z", "authorId": "ana", "authorName": "Corina Vela"})"));
    // The earlier version must stay untouched, as a new file is added next to it and does not
    // replace it.
    EXPECT_TRUE(json::equal(document["versions"].get_array()[0], before.at("versions").get_array()[0]));
    // The history keeps the document as it was, with its one version.
    const json::object& entry = document["history"].get_array().back().get_object();
    EXPECT_EQ(textOf(entry.at("action")), "version_added");
    EXPECT_TRUE(json::equal(entry.at("previous"), registers::withoutHistory(before)));

    // The 200th version is accepted, a 201st refused.
    json::array rows(199, before.at("versions").get_array()[0]);
    // Writing the rows straight into the store leaves the revision at 1, so the next call still
    // passes 1. The rows are copies with the same id, which is enough because the limit depends on
    // their number: 199 + 1 = 200.
    firstDocument(store)["versions"] = rows;
    json::object full = run("addVersion", revisionPayload(1), store, "ana", staged(kDocument, kNextVersion));
    EXPECT_EQ(firstDocument(full)["versions"].get_array().size(), 200u);
    // The accepted version raised the revision to 2. Sending 1 again would end in a conflict and
    // never reach the limit.
    EXPECT_EQ(refusal([&] { run("addVersion", revisionPayload(2), full, "ana", staged(kDocument, kNextVersion)); }),
              Invalid::payload);
}

TEST(LegalDocuments, SyncMembers)
{
    // The list is stored sorted and without duplicates: zoe, ana, zoe becomes ana, zoe. The caller
    // leaves itself out of the list and, as the refusals below show, keeps its rights.
    json::object next = run("syncMembers", object(R"({"members": ["zoe", "ana", "zoe"]})"), initial(), "corvela");
    EXPECT_TRUE(sameJson(next, R"({"schemaVersion": 1, "members": ["ana", "zoe"], "documents": [],
                                   "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The same set in another form changes nothing, not even the stamp.
    EXPECT_TRUE(sameJson(run("syncMembers", object(R"({"members": ["corvela", "corvela"]})"), object("{}"), "ceo"),
                         R"({"schemaVersion": 1, "members": ["corvela"], "documents": []})"));
    // Only the management and the head replace the members; a member may not.
    EXPECT_EQ(refusal([&] { run("syncMembers", object(R"({"members": ["ana"]})"), next, "ana"); }),
              Invalid::permission);
    // "corvela" may replace the members, so this refusal concerns the list itself: an account with
    // a capital letter is not accepted.
    EXPECT_EQ(refusal([&] { run("syncMembers", object(R"({"members": ["Ana"]})"), next, "corvela"); }),
              Invalid::payload);
    // An empty list leaves only the privileged accounts.
    json::object none = run("syncMembers", object(R"({"members": []})"), next, "dravotemrin");
    // An empty list is a valid choice and stays empty. It does not fall back to the default
    // members as a missing or malformed list does.
    EXPECT_TRUE(sameJson(members(none), "[]"));
    EXPECT_TRUE(canRead("corvela", none));
    EXPECT_FALSE(canRead("ana", none));
}

// Fills the list to one below the limit, so the first add makes 19,999 + 1 = 20,000 and the second
// is refused. The filler rows hold only an id, and the same one, which keeps the test cheap.
TEST(LegalDocuments, DocumentListCap)
{
    json::object store = initial();
    json::array documents(19'999, object(R"({"id": "x"})"));
    store["documents"] = documents;
    json::object full = run("add", object(kFields), store, "corvela", staged());
    EXPECT_EQ(full["documents"].get_array().size(), 20'000u);
    // Uses another document id, because an id already taken is refused with the same reason and
    // would hide whether the limit works.
    EXPECT_EQ(refusal([&] { run("add", object(kFields), full, "corvela", staged(kOtherDocument)); }),
              Invalid::payload);
}

// These texts are shown to users, so they are compared word for word. The 20 MB in them is the
// limit the view reports as maxFileBytes, and the two must change together.
TEST(LegalDocuments, FailureTexts)
{
    EXPECT_EQ(failureText(Invalid::file),
              "Fișierul nu este acceptat sau a fost modificat în afara aplicației. Sunt permise PDF, imagini, Word "
              "și Excel, nevide, până la 20 MB.");
    EXPECT_EQ(failureText(Invalid::size),
              "Fișierul depășește limita de 20 MB per document. Comprimă PDF-ul sau împarte-l în mai multe "
              "fișiere.");
    EXPECT_EQ(failureText(Invalid::storage), storageText);
}

// Gives each test a new temporary folder of its own and removes it afterwards, so a run finds no
// store left by another.
class LegalDocumentsStoreFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs the six X at the end and writes the final name over them, so the pattern
        // is a string of its own that can be modified. A fatal failure here makes GoogleTest skip
        // the test body.
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-legal-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The "data" folder is not created here, so the test can see that reading leaves it absent
        // and that writing makes it.
        file_ = folder_ / "data" / std::string(storeFileName);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string contents() const
    {
        // Read in binary, so a comparison covers the exact bytes. A file that can't be opened
        // gives an empty string.
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The root of everything the test writes, which TearDown deletes with its contents.
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

TEST_F(LegalDocumentsStoreFile, ReadsWritesAndRefuses)
{
    // A missing file is the initial store, and reading it creates nothing.
    EXPECT_TRUE(json::equal(readStore(file_), initial()));
    EXPECT_FALSE(std::filesystem::exists(file_.parent_path()));

    json::object store = storeWithDocument();
    writeStore(store, file_);
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. The file must be readable and
    // writable by its owner alone, and its folder open to the owner alone, as the register holds
    // legal records.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(json::equal(readStore(file_), store));

    // A store over the size cap is refused and the file kept.
    const std::string written = contents();
    json::object huge = store;
    // The padding alone is 30 * 1024 * 1024 = 31,457,280 characters. The documents, keys and
    // quotes come on top, so the written form is larger than that.
    huge["padding"] = std::string(31'457'280, 'x');
    EXPECT_EQ(refusal([&] { writeStore(huge, file_); }), Invalid::payload);
    // The refusal must come before the old file is touched, or a store that is too large would
    // cost the user the last good one.
    EXPECT_EQ(contents(), written);

    // JSON that is not an object is a storage failure; text that is not JSON a platform error.
    std::ofstream(file_, std::ios::trunc) << "[]";
    EXPECT_EQ(refusal([&] { readStore(file_); }), Invalid::storage);
    // The temporary stream closes at the end of its statement, so the text is on disk before
    // readStore opens the file.
    std::ofstream(file_, std::ios::trunc) << R"({"documents": [)";
    // This error is not one of the Invalid reasons, so it is checked by its type and not through
    // refusal. Callers of readStore have to expect both kinds.
    EXPECT_THROW(readStore(file_), DataFormatError);
}

}  // namespace
}  // namespace zel::LegalDocuments
