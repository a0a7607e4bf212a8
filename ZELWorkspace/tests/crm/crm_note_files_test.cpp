// Note files: staging picked files and given bytes, the multipart note upload, and attachment downloads.

#include "tests/crm/support/crm_fixture.h"

#include "platform/file_writer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zel {
namespace {

using test::CrmFixture;
using test::failureOf;
using test::failureOfCall;
using test::parsed;
using test::runSync;

// The tests compare whole failures including their text, so these messages must match the ones the
// bridge produces character for character.
constexpr const char* unsupportedType = "Tip de fișier neacceptat. Alege PDF, Office, imagini, TXT, CSV sau ZIP.";
constexpr const char* sizeLimit = "Fiecare fișier trebuie să fie nevid și să aibă maximum 20 MB.";
constexpr const char* tooManyFiles = "Poți atașa maximum 5 fișiere la o notiță.";

// Each test gets its own temporary folder and its own bridge with a kept session, so no staged
// file carries over from one test to the next.
class NoteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // GLib returns a string that the caller owns. It is copied into folder before being freed.
        char* made = g_dir_make_tmp("zel-crm-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        folder = made;
        g_free(made);
        // Staging is refused without a session, so one is put in place before every test.
        crm.keepSession();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path file(const std::string& name, const std::string& content) {
        const std::filesystem::path path = folder / name;
        files::writeAtomically(path, content);
        return path;
    }

    // The ids of a staged-file list, checking that every entry is well formed and that the list is sorted.
    static std::vector<std::string> idsOf(const json::array& list) {
        // The EXPECT checks do not stop the helper, so it returns the ids it read even when an
        // entry is wrong. Since lists are sorted by id, a position says nothing about the order of
        // staging; tests that need a particular file must look it up by id.
        std::vector<std::string> ids;
        for (const json::value& entry : list) {
            const json::object& object = entry.get_object();
            EXPECT_EQ(object.size(), 3u);
            EXPECT_EQ(object.at("id").get_string().size(), 36u);
            ids.emplace_back(object.at("id").get_string());
        }
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        return ids;
    }

    // The default content "data" is 4 bytes long. The arguments run name, client, bytes, an order
    // different from stageNoteData, which takes the bytes first.
    json::array stageData(std::string name, std::string client = "c1", std::string bytes = "data") {
        return crm.bridge->stageNoteData(std::move(bytes), name, client);
    }

    std::filesystem::path folder;
    CrmFixture crm;
};

TEST_F(NoteFiles, StagesPickedFilesWithTheirNamesAndSizes) {
    const auto pdf = file("Ofertă Finală.PDF", "%PDF-1.7 body");
    const auto csv = file("clienti.csv", "a,b\r\n");
    // The same path given twice is staged twice, as two separate entries.
    const json::array list = crm.bridge->stageNoteFiles({pdf, csv, pdf}, "c1");
    ASSERT_EQ(idsOf(list).size(), 3u);
    // The order of the entries depends on their ids, so names and sizes are compared as a
    // multiset, which also keeps the duplicate. The sizes are in bytes: "%PDF-1.7 body" is 13 and
    // "a,b\r\n" is 5.
    std::multiset<std::string> entries;
    for (const json::value& entry : list)
        entries.insert(std::string(entry.at("name").get_string()) + "=" + std::to_string(entry.at("size").as_int64()));
    EXPECT_EQ(entries, (std::multiset<std::string>{"Ofertă Finală.PDF=13", "Ofertă Finală.PDF=13", "clienti.csv=5"}));
}

TEST_F(NoteFiles, RefusesPickedFilesThatAreNotSmallRegularFilesOfAnAcceptedType) {
    std::filesystem::create_directory(folder / "dosar.pdf");
    const auto target = file("real.pdf", "x");
    // The link points to a file that is accepted when picked directly, so the refusal is due to
    // the link itself.
    std::filesystem::create_symlink(target, folder / "link.pdf");
    const auto empty = file("gol.txt", "");
    const auto sparse = folder / "mare.zip";
    { std::ofstream(sparse) << ""; }
    // Resizing sets the length without writing the content, so a file one byte over the limit
    // costs almost nothing to make.
    std::filesystem::resize_file(sparse, CrmBridge::maxNoteFileBytes + 1);
    const auto largest = folder / "limita.zip";
    { std::ofstream(largest) << ""; }
    std::filesystem::resize_file(largest, CrmBridge::maxNoteFileBytes);

    // The first four names have accepted extensions and fail on what lies behind them: a
    // directory, a link, an empty file and one that is too large. The relative path ends in .pdf
    // and is still refused, with the message for an unsupported type.
    const std::pair<std::filesystem::path, CrmFailure> rows[] = {
        {folder / "dosar.pdf", CrmFailure::rejected(sizeLimit)},
        {folder / "link.pdf", CrmFailure::rejected(sizeLimit)},
        {empty, CrmFailure::rejected(sizeLimit)},
        {sparse, CrmFailure::rejected(sizeLimit)},
        {file("program.exe", "MZ"), CrmFailure::rejected(unsupportedType)},
        {file("fara-extensie", "x"), CrmFailure::rejected(unsupportedType)},
        {"relativ.pdf", CrmFailure::rejected(unsupportedType)},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path.string());
        // A good file goes first in every call, so a bridge that staged files one by one would
        // leave it behind. The count of 1 at the end of the test shows that it does not.
        EXPECT_EQ(failureOfCall([&] { crm.bridge->stageNoteFiles({target, path}, "c1"); }), expected);
    }
    // A file that does not exist surfaces as a system error, not as a CrmFailure, so callers have
    // to handle both.
    EXPECT_THROW(crm.bridge->stageNoteFiles({folder / "lipsa.pdf"}, "c1"), std::system_error);
    EXPECT_EQ(failureOfCall([&] { crm.bridge->stageNoteFiles({}, "c1"); }), CrmFailure::invalidRequest());
    // Six files in one call is an invalid request. Going over five by adding to files already
    // staged is a different failure, with a message for the user.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->stageNoteFiles(std::vector(6, target), "c1"); }),
              CrmFailure::invalidRequest());
    // A slash is not allowed in a client id.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->stageNoteFiles({target}, "c/1"); }), CrmFailure::invalidRequest());
    // Nothing of a refused call was staged; a file of exactly 20 MiB is.
    EXPECT_EQ(crm.bridge->stageNoteFiles({largest}, "c1").size(), 1u);
}

TEST_F(NoteFiles, AtMostFiveFilesPerClientAndOneClientAtATime) {
    const auto doc = file("a.docx", "d");
    ASSERT_EQ(crm.bridge->stageNoteFiles({doc, doc, doc, doc}, "c1").size(), 4u);
    // 4 staged plus 2 more would make 6, so the whole call is refused instead of filling the one
    // free place.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->stageNoteFiles({doc, doc}, "c1"); }),
              CrmFailure::rejected(tooManyFiles));
    // The result is the client's full list, not just the new file. A count of 5 also proves that
    // neither file of the refused call was kept.
    const json::array five = crm.bridge->stageNoteFiles({doc}, "c1");
    EXPECT_EQ(five.size(), 5u);
    // The limit of five is shared by picked files and given bytes.
    EXPECT_EQ(failureOfCall([&] { stageData("b.png"); }), CrmFailure::rejected(tooManyFiles));
    EXPECT_EQ(idsOf(crm.bridge->removeNoteFile(idsOf(five)[0], "c1")).size(), 4u);

    // Another client's staging drops these.
    const json::array other = stageData("b.png", "c2");
    ASSERT_EQ(other.size(), 1u);
    // This id was still staged after the removal above, so it can only be gone because staging for
    // c2 dropped the files of c1.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->removeNoteFile(idsOf(five)[1], "c1"); }), CrmFailure::invalidRequest());
    // A file of another client is neither removed nor listed.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->removeNoteFile(idsOf(other)[0], "c1"); }),
              CrmFailure::invalidRequest());
    // b.png is still there beside c.png: the refused removals for c1 did not disturb the files of
    // c2.
    EXPECT_EQ(stageData("c.png", "c2").size(), 2u);
}

TEST_F(NoteFiles, GivenBytesKeepOnlyTheLastNameComponent) {
    // The path in front of the last slash is dropped, and the extension is matched without regard
    // to case while the name keeps its capitals.
    const json::array list = stageData("../Documente/Plan.XLSX");
    EXPECT_EQ(list.at(0).at("name"), "Plan.XLSX");
    EXPECT_EQ(list.at(0).at("size"), 4);
    // None of these leaves a usable name with an accepted extension: ".pdf" has nothing before the
    // dot, "nume." nothing after it, and "dosar/" nothing after the slash.
    for (const char* name : {"", "fara", "x.exe", ".pdf", "dosar/", "nume."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOfCall([&] { stageData(name); }), CrmFailure::rejected(unsupportedType));
    }
    // Empty or oversized bytes are an invalid request here, whereas a picked file with the same
    // problem gets the size message.
    EXPECT_EQ(failureOfCall([&] { stageData("a.pdf", "c1", ""); }), CrmFailure::invalidRequest());
    EXPECT_EQ(failureOfCall([&] { stageData("a.pdf", "c1", std::string(CrmBridge::maxNoteFileBytes + 1, 'x')); }),
              CrmFailure::invalidRequest());
    // A client id may contain a hyphen, as in c-7, but may not begin with one.
    EXPECT_EQ(failureOfCall([&] { stageData("a.pdf", "-c1"); }), CrmFailure::invalidRequest());
}

TEST_F(NoteFiles, WithoutASessionStagingIsRefusedButRemovingAndClearingWork) {
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    stageData("b.pdf");
    // Only the token goes away; the two staged files remain and can still be removed.
    crm.vault->stored.reset();
    EXPECT_EQ(failureOfCall([&] { stageData("c.pdf"); }), CrmFailure::invalidRequest());
    EXPECT_EQ(crm.bridge->removeNoteFile(id, "c1").size(), 1u);
    crm.bridge->clearNoteFiles("c1");
    crm.vault->stored = "zcrm1_kept";
    // A count of 1 shows that b.pdf was cleared while there was no session. The same check is
    // repeated below for clearing without a client id.
    EXPECT_EQ(stageData("d.pdf").size(), 1u);
    crm.bridge->clearNoteFiles();
    EXPECT_EQ(stageData("e.pdf").size(), 1u);

    crm.vault->failRead = true;  // an unreadable token store is its own failure
    // The store's own exception passes through and is not turned into the refusal used for a
    // missing session.
    EXPECT_THROW(stageData("f.pdf"), RemoteWorkspaceFailure);
}

TEST_F(NoteFiles, SignInAndSignOutEmptyTheStaging) {
    // Every request gets a 401, so the sign-in below fails.
    crm.respond([](const std::string&, const http::Request&) { return test::answer(401); });
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    EXPECT_EQ(failureOf(crm.bridge->login("a@firma.ro", "gresit", false)),
              CrmFailure::rejected("Autentificarea în CRM a fost refuzată."));
    // Staging is emptied even though the sign-in was refused, so the id is already unknown.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->removeNoteFile(id, "c1"); }), CrmFailure::invalidRequest());

    // Staging needs a session, so one is kept again before the second half.
    crm.keepSession();
    const std::string second = idsOf(stageData("a.pdf")).at(0);
    runSync(crm.bridge->logout());
    EXPECT_EQ(failureOfCall([&] { crm.bridge->removeNoteFile(second, "c1"); }), CrmFailure::invalidRequest());
}

TEST_F(NoteFiles, NoteChecksRefuseBeforeSending) {
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    const CrmBridge::Offer offer{{"kind", "offer"}};
    struct Row {
        const char* name;
        std::string path, note;
        std::vector<std::string> files;
        std::optional<CrmBridge::Offer> offer;
    };
    // The offer rows have an empty note and a staged file, which is accepted on its own, so it is
    // the offer that gets them refused. An offer value may have two decimals, as in 12.50, but not
    // three, as in 10.125.
    const Row rows[] = {
        {"blank note without files", "crm/clients/c1/notes", " \n\t", {}, std::nullopt},
        {"too long", "crm/clients/c1/notes", std::string(5001, 'n'), {}, std::nullopt},
        {"not a notes path", "crm/clients/c1/tasks", "ok", {}, std::nullopt},
        {"offer without files", "crm/clients/c1/notes", "ok", {}, offer},
        {"unknown id", "crm/clients/c1/notes", "ok", {"NOPE"}, std::nullopt},
        {"same id twice", "crm/clients/c1/notes", "ok", {id, id}, std::nullopt},
        {"file of this client sent for another", "crm/clients/c2/notes", "ok", {id}, std::nullopt},
        {"six ids", "crm/clients/c1/notes", "ok", {id, "b", "c", "d", "e", "f"}, std::nullopt},
        {"offer value with three decimals", "crm/clients/c1/notes", "", {id},
         CrmBridge::Offer{{"kind", "offer"}, {"offer_value", "10.125"}}},
        {"currency in lower case", "crm/clients/c1/notes", "", {id},
         CrmBridge::Offer{{"kind", "offer"}, {"offer_currency", "eur"}}},
        {"unknown offer field", "crm/clients/c1/notes", "", {id}, CrmBridge::Offer{{"kind", "offer"}, {"discount", "5"}}},
        {"kind that is not an offer", "crm/clients/c1/notes", "", {id}, CrmBridge::Offer{{"kind", "note"}}},
        {"no kind", "crm/clients/c1/notes", "", {id}, CrmBridge::Offer{{"offer_currency", "EUR"}}},
        {"title with a line break", "crm/clients/c1/notes", "", {id},
         CrmBridge::Offer{{"kind", "offer"}, {"offer_title", "a\nb"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All these refusals look the same to the caller; the trace name tells which row failed.
        EXPECT_EQ(failureOf(crm.bridge->addNote(row.path, row.note, row.files, row.offer)),
                  CrmFailure::invalidRequest());
    }
    // Nothing reached the client, so every check ran before the first request.
    EXPECT_TRUE(crm.client->sent().empty());
    // These values sit at or near the accepted edge: a title of exactly 160 characters, an amount
    // with ten digits before the point, and an empty sending date. The checks below go one step
    // past the title length and the status values.
    EXPECT_TRUE(CrmBridge::validOffer({{"kind", "offer"},
                                       {"offer_title", std::string(160, 't')},
                                       {"offer_value", "1234567890.5"},
                                       {"offer_currency", "RON"},
                                       {"offer_sent_on", ""},
                                       {"mark_status", "0"}}));
    EXPECT_FALSE(CrmBridge::validOffer({{"kind", "offer"}, {"offer_title", std::string(161, 't')}}));
    EXPECT_FALSE(CrmBridge::validOffer({{"kind", "offer"}, {"mark_status", "2"}}));
}

TEST_F(NoteFiles, NoteWithoutFilesGoesAsJson) {
    crm.respond([](const std::string&, const http::Request&) { return test::answer(201, R"({"id":5})"); });
    std::string note;
    // The letter takes two bytes, so the note is 10,000 bytes but 5,000 characters. It passes
    // because the limit counts characters, and because the blanks and line break added around it
    // are trimmed before counting.
    for (int i = 0; i < 5000; ++i) note += "ă";
    EXPECT_TRUE(json::equal(runSync(crm.bridge->addNote("crm/clients/c1/notes", "  " + note + "\n")),
                            parsed(R"({"id":5})")));
    const http::Request& sent = crm.client->sent().back();
    EXPECT_EQ(test::headerOf(sent, "Content-Type"), "application/json");
    // Without files or an offer, the object holds the trimmed note and nothing else.
    EXPECT_TRUE(json::equal(test::bodyOf(sent), json::object{{"note", note}}));
}

TEST_F(NoteFiles, UploadSendsTheMultipartBodyByteForByte) {
    crm.respond([](const std::string&, const http::Request&) { return test::answer(201, R"({"note":{"id":1}})"); });
    // Only the slash separates path components, so the backslash stays in the name. In the upload
    // the quote, the backslash, the CR and the LF each become an underscore, giving a_b_c__.pdf;
    // left as they are, they could break the header line. The explicit length of 7 keeps the NUL
    // in the content.
    const std::string first = idsOf(stageData("dir/a\"b\\c\r\n.pdf", "c1", std::string("%PDF\0\r\n", 7))).at(0);
    json::array list = stageData("poza.jpg", "c1", "JPG");
    std::string second;
    // The list is sorted by id, so the new file may be in either place; it is the one whose id is
    // not the first.
    for (const json::value& entry : list)
        if (entry.at("id").get_string() != first) second = entry.at("id").get_string();

    // The fields are deliberately out of order here: the body is expected to carry kind,
    // offer_currency, offer_value.
    const CrmBridge::Offer offer{{"offer_value", "12.50"}, {"kind", "offer"}, {"offer_currency", "RON"}};
    // The ids are passed with the later file first, and the attachment parts must follow that
    // order, not the order of staging or of the ids.
    const json::object answer =
        runSync(crm.bridge->addNote("crm/clients/c1/notes", "  Ofertă trimisă \n", {second, first}, offer));
    EXPECT_TRUE(json::equal(answer, parsed(R"({"note":{"id":1}})")));

    ASSERT_EQ(crm.client->sent().size(), 1u);
    const http::Request& sent = crm.client->sent().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, std::string(test::crmApi) + "crm/clients/c1/notes");
    // An upload runs under the bridge's long time limit.
    EXPECT_EQ(sent.totalTimeout, CrmBridge::longTotalTimeout);
    EXPECT_EQ(test::headerOf(sent, "Authorization"), "Bearer zcrm1_kept");
    EXPECT_EQ(test::headerOf(sent, "Accept"), "application/json");
    const std::string contentType = test::headerOf(sent, "Content-Type").value_or("");
    ASSERT_TRUE(contentType.starts_with("multipart/form-data; boundary=ZEL-"));
    // The first equals sign in the header is the one after "boundary", so the rest is the
    // boundary: "ZEL-" and 36 more characters.
    const std::string boundary = contentType.substr(contentType.find('=') + 1);
    EXPECT_EQ(boundary.size(), 40u);
    // Each part opens with this line. The closing line differs by two extra hyphens after the
    // boundary.
    const std::string dash = "--" + boundary + "\r\n";
    // The order is fixed: the note, then the offer fields, then the files. The content type is the
    // general binary one for every file, whatever its extension.
    const std::string expected =
        dash + "Content-Disposition: form-data; name=\"note\"\r\n\r\nOfertă trimisă\r\n" +
        dash + "Content-Disposition: form-data; name=\"kind\"\r\n\r\noffer\r\n" +
        dash + "Content-Disposition: form-data; name=\"offer_currency\"\r\n\r\nRON\r\n" +
        dash + "Content-Disposition: form-data; name=\"offer_value\"\r\n\r\n12.50\r\n" +
        dash + "Content-Disposition: form-data; name=\"attachments[]\"; filename=\"poza.jpg\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\nJPG\r\n" +
        dash + "Content-Disposition: form-data; name=\"attachments[]\"; filename=\"a_b_c__.pdf\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n" + std::string("%PDF\0\r\n", 7) + "\r\n" +
        "--" + boundary + "--\r\n";
    EXPECT_EQ(*sent.body, expected);
    // Accepted: the carried files are no longer staged.
    EXPECT_EQ(failureOfCall([&] { crm.bridge->removeNoteFile(first, "c1"); }), CrmFailure::invalidRequest());

    // Only files: the note part is empty; an offer may hold only its kind.
    const std::string only = idsOf(stageData("x.txt")).at(0);
    // The note has only blanks and is trimmed to nothing, but its part is still sent.
    runSync(crm.bridge->addNote("crm/clients/c1/notes", "   ", {only}, CrmBridge::Offer{{"kind", "offer"}}));
    // Two line breaks end the part's headers and the third ends its empty value, so three in a row
    // prove that the value is empty.
    EXPECT_NE(crm.client->sent().back().body->find("name=\"note\"\r\n\r\n\r\n"), std::string::npos);
    EXPECT_NE(crm.client->sent().back().body->find("name=\"kind\"\r\n\r\noffer\r\n"), std::string::npos);
}

TEST_F(NoteFiles, RejectedUploadKeepsTheFilesForTheNextAttempt) {
    // The remembered sign-in lets the bridge start a new session by itself after a 401. Its "7"
    // matches the user id in the answer below.
    RememberedLogin{"a@firma.ro", "p", "7"}.save(crm.remembered.get());
    int uploads = 0;
    crm.respond([&](const std::string& path, const http::Request&) {
        if (path == "auth/login") return test::answer(200, R"({"token":"zcrm1_new","user":{"id":7}})");
        // The first upload is refused as unauthorized and later ones are accepted.
        return ++uploads == 1 ? test::answer(401) : test::answer(201);
    });
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    // The bridge signs in again but does not resend the note. It reports that the session was
    // restored and leaves the second attempt to the caller, so the count stays at 1.
    EXPECT_EQ(failureOf(crm.bridge->addNote("crm/clients/c1/notes", "n", {id})), CrmFailure::restored());
    EXPECT_EQ(uploads, 1);
    // The same id works again because only an accepted upload takes files out of staging.
    runSync(crm.bridge->addNote("crm/clients/c1/notes", "n", {id}));
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(test::headerOf(crm.client->sent().back(), "Authorization"), "Bearer zcrm1_new");
    EXPECT_NE(crm.client->sent().back().body->find("filename=\"a.pdf\""), std::string::npos);
}

TEST_F(NoteFiles, UploadFailuresLeaveTheFilesStaged) {
    struct Row {
        const char* name;
        http::Response response;
        CrmFailure expected;
    };
    http::Response oversized = test::answer(200, "");
    // The flag is set by hand to stand for an answer that went over the client's size limit. An
    // upload reports this as a network failure, while a download reports it as too large.
    oversized.bodyTooLarge = true;
    // The server's own message is shown when there is one. Without it, a 404 falls back to a
    // general text, a 413 has its own text about size, and a 500 is reported by its status.
    const Row rows[] = {
        {"refused with message", test::answer(422, R"({"message":"Clientul este arhivat."})"),
         CrmFailure::rejected("Clientul este arhivat.")},
        {"refused without message", test::answer(404, "[]"),
         CrmFailure::rejected("Notița și fișierele nu au putut fi salvate.")},
        {"too large for the server", test::answer(413, "<html>"),
         CrmFailure::rejected("Fișierele depășesc limita de încărcare a serverului.")},
        {"server error", test::answer(500), CrmFailure::unexpected(500)},
        {"answer over the limit", oversized, CrmFailure::network()},
    };
    // The file is staged once and sent in every row. If one failure dropped it, the next row would
    // end as an invalid request instead of the failure it expects.
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        crm.client->respond([&](const http::Request&) { return row.response; });
        EXPECT_EQ(failureOf(crm.bridge->addNote("crm/clients/c1/notes", "n", {id})), row.expected);
    }
    crm.hold();
    auto failed = test::start(crm.bridge->addNote("crm/clients/c1/notes", "n", {id}));
    // A request that ends with an error instead of an answer, here a timeout from GLib, also
    // becomes a network failure.
    crm.client->fail(0, std::make_exception_ptr(GLibError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "timed out")));
    EXPECT_EQ(failed->failure(), CrmFailure::network());
    EXPECT_EQ(crm.bridge->removeNoteFile(id, "c1").size(), 0u);  // still staged until now
}

TEST_F(NoteFiles, AcceptedUploadRemovesOnlyWhatItCarried) {
    crm.hold();
    const std::string carried = idsOf(stageData("a.pdf")).at(0);
    auto upload = test::start(crm.bridge->addNote("crm/clients/c1/notes", "n", {carried}));
    // The request must really be waiting before the next file is staged, otherwise this would not
    // test staging during an upload.
    ASSERT_EQ(crm.client->waiting(), 1u);
    const json::array meanwhile = stageData("b.pdf");
    // The file being uploaded still counts as staged until the server accepts it: a.pdf and b.pdf
    // make two.
    ASSERT_EQ(meanwhile.size(), 2u);
    crm.client->answer(0, test::answer(201));
    ASSERT_TRUE(upload->done);
    EXPECT_FALSE(upload->error);
    // Clearing for a client that has no files here must leave those of c1 alone.
    crm.bridge->clearNoteFiles("other");
    const json::array left = stageData("c.pdf");
    // b.pdf and c.pdf are left. A bridge that emptied the staging after the upload would give 1,
    // and one that removed nothing would give 3.
    EXPECT_EQ(left.size(), 2u);
    for (const json::value& entry : left) EXPECT_NE(entry.at("id").get_string(), carried);
}

TEST_F(NoteFiles, SignOutDuringAnUploadChangesItsAnswer) {
    crm.hold();
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    auto upload = test::start(crm.bridge->addNote("crm/clients/c1/notes", "n", {id}));
    // The sign-out starts while the upload is still waiting for its answer.
    auto signedOut = test::start(crm.bridge->logout());
    crm.client->answer(0, test::answer(201));
    // The server accepted the note, but the answer belongs to a session that has ended, so the
    // caller does not see it as a success.
    EXPECT_EQ(upload->failure(), CrmFailure::sessionChanged());
}

TEST_F(NoteFiles, WithoutASessionUploadAndDownloadSendNothing) {
    // The file is staged while the session still exists, so the upload below fails for the missing
    // token and not for an unknown id.
    const std::string id = idsOf(stageData("a.pdf")).at(0);
    crm.vault->stored.reset();
    // Here a missing session is reported as unauthorized, whereas staging without one is an
    // invalid request.
    EXPECT_EQ(failureOf(crm.bridge->addNote("crm/clients/c1/notes", "n", {id})), CrmFailure::unauthorized());
    EXPECT_EQ(failureOf(crm.bridge->downloadNoteAttachment("crm/clients/c1/note-attachments/3")),
              CrmFailure::unauthorized());
    EXPECT_TRUE(crm.client->sent().empty());
}

TEST_F(NoteFiles, DownloadGivesTheBytesOrTheFailure) {
    // Six bytes including a NUL, so the length is given explicitly and the test also shows that
    // the download is not cut short.
    const std::string bytes("PK\x03\x04\0\xff", 6);
    crm.respond([&](const std::string&, const http::Request&) {
        http::Response response = test::answer(200, bytes);
        response.headers = {{"Content-Type", "application/zip"}};
        return response;
    });
    EXPECT_EQ(runSync(crm.bridge->downloadNoteAttachment("crm/clients/c1/note-attachments/3")), bytes);
    const http::Request& sent = crm.client->sent().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, std::string(test::crmApi) + "crm/clients/c1/note-attachments/3");
    // The list is compared whole: a download sends the token and no Accept header, unlike the
    // calls that expect JSON.
    EXPECT_EQ(sent.headers, (std::vector<http::Header>{{"Authorization", "Bearer zcrm1_kept"}}));
    // The body limit is that of a note file, not the one used for JSON answers.
    EXPECT_EQ(sent.maxBodyBytes, CrmBridge::maxNoteFileBytes);

    http::Response oversized = test::answer(200, "");
    oversized.bodyTooLarge = true;
    // Any of 403, 404 and 201 gives the same message, so a success status other than 200 is not
    // taken for a file.
    const std::pair<http::Response, CrmFailure> rows[] = {
        {test::answer(404), CrmFailure::rejected("Fișierul nu este disponibil sau nu ai acces la el.")},
        {test::answer(403), CrmFailure::rejected("Fișierul nu este disponibil sau nu ai acces la el.")},
        {test::answer(201), CrmFailure::rejected("Fișierul nu este disponibil sau nu ai acces la el.")},
        {oversized, CrmFailure::tooLarge()},
    };
    for (const auto& [response, expected] : rows) {
        crm.client->respond([&](const http::Request&) { return response; });
        EXPECT_EQ(failureOf(crm.bridge->downloadNoteAttachment("crm/clients/c1/note-attachments/3")), expected);
    }
    const std::size_t sentSoFar = crm.client->sent().size();
    // An attachment number with a leading zero is refused. The unchanged count below shows that
    // this happens before anything is sent.
    EXPECT_EQ(failureOf(crm.bridge->downloadNoteAttachment("crm/clients/c1/note-attachments/03")),
              CrmFailure::invalidRequest());
    EXPECT_EQ(crm.client->sent().size(), sentSoFar);
}

}  // namespace
}  // namespace zel
