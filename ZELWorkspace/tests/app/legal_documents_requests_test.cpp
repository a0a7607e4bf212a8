// The legal documents' page messages: file panels, previews and copies around the register's own store.

#include "app/support/app_fixture.h"
#include "registers/legal_documents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

// A complete set of fields that the register accepts, sent as it stands by the add tests. It
// carries no document id, so messages about an existing document add "id" and "versionId"
// themselves.
const json::object documentFields{{"section", "contracts"}, {"type", "Contract de închiriere"}, {"status", "draft"},
                                  {"project", "Vila Nord"}, {"title", "Închiriere depozit"}};

// Reads in binary mode so that two readings can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error, so a missing store before and after would also
// compare as equal.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One launched application with an account signed in, plus the helpers that talk to it as the page
// would. The fixture is declared before the application, so the application is destroyed first,
// while the fixture's folder and fake panels still exist.
struct Legal {
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;
    // Numbers the messages of one Legal "d-1", "d-2" and so on, so no two sent through send share
    // an id.
    int sequence = 0;

    // The default account may change the register; "ruvik" is passed where the rights are to be
    // missing. The display name stays the same for both, since no test here looks at it.
    explicit Legal(std::string account = "corvela") {
        app = fixture.launch();
        app->signIn(account, "Corvela");
    }
    // Writes a file of exactly the given size outside the register's store, as if the user had it
    // on disk. It starts with a PDF signature so that its content agrees with a ".pdf" name.
    std::filesystem::path source(const std::string& name, std::size_t bytes) {
        const auto path = fixture.folder / "chosen" / name;
        std::filesystem::create_directories(path.parent_path());
        std::string content = "%PDF-1.4\n";
        // The first resize pads and the second cuts. With 100 bytes the 9-byte signature gains 91
        // "x" and the second changes nothing; with 4 bytes the first leaves 9 and the second cuts
        // them to "%PDF".
        content.resize(std::max(bytes, content.size()), 'x');
        content.resize(bytes);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the register opens the file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Sends one page message and returns the parsed reply. It expects the answer during the call
    // itself, so any panel answer must be queued first; tests that hold a panel open have to post
    // their message directly.
    json::array send(std::string_view action, json::object payload = {}) {
        auto& scripts = fixture.ui.webView.scripts;
        // Earlier replies are dropped so that the single script expected below belongs to this
        // message.
        scripts.clear();
        app->didReceiveScriptMessage("legalDocuments",
                                     json::object{{"id", "d-" + std::to_string(++sequence)}, {"action", action}, {"payload", std::move(payload)}});
        EXPECT_EQ(scripts.size(), 1u);
        if (scripts.empty()) return {};
        // The reply is a script call that spreads a JSON array, such as f(...[1]). Here open is 1,
        // so the array starts at 5 and has 9 - 1 - 5 = 3 characters, "[1]", which leaves out the
        // closing parenthesis.
        const auto open = scripts[0].find("(...");
        return json::parse(std::string_view(scripts[0]).substr(open + 4, scripts[0].size() - open - 5))->get_array();
    }
    // Adds a document from a chosen file; returns its id and first version id.
    std::pair<std::string, std::string> add(const std::filesystem::path& file) {
        // Queued before the message is sent, because the panel takes its answer while send is
        // running.
        fixture.ui.openAnswers.push_back({file.string()});
        auto reply = send("add", documentFields);
        // A reply holds the message id, a success flag and a body. On failure the whole reply is
        // printed, which shows the error text.
        EXPECT_EQ(reply.at(1), true) << json::serialize(reply).value();
        // The new document is expected at the end of the returned list, and its newest version at
        // the end of its own list.
        const auto& document = reply.at(2).at("documents").as_array().back().as_object();
        return {std::string(document.at("id").as_string()),
                std::string(document.at("versions").as_array().back().at("id").as_string())};
    }
    // The register keeps a folder for each document id here, with files named after the version
    // id. It does not exist until a first file is stored.
    std::filesystem::path root() const { return fixture.dataFolder() / "legal-documents-files"; }
};

// Takes the expected text from the register itself, so a comparison checks which reason was given
// and survives a change of wording.
json::value errorOf(LegalDocuments::Invalid reason) {
    return json::object{{"error", LegalDocuments::failureText(reason)}};
}

TEST(LegalDocumentsRequests, RightsAreCheckedBeforeAnyPanelOpens) {
    Legal legal("ruvik");
    auto load = legal.send("load");
    EXPECT_EQ(load.at(1), false);
    // Spelled out instead of built with errorOf, which pins down the wording the user reads.
    EXPECT_TRUE(json::equal(load.at(2), json::object{{"error", "Contul nu are drept de acces sau modificare în registrul juridic."}}));
    auto add = legal.send("add", documentFields);
    EXPECT_TRUE(json::equal(add.at(2), errorOf(LegalDocuments::Invalid::permission)));
    // The add was refused with no panel recorded, so the right is checked first and the user is
    // not asked to choose a file in vain.
    EXPECT_TRUE(legal.fixture.ui.openPanels.empty());
}

TEST(LegalDocumentsRequests, AddStagesRecordsAndCancelsCleanly) {
    Legal legal;
    // With no answer queued the file panel counts as cancelled. That is a successful reply
    // carrying a "cancelled" flag, so the page shows no error.
    auto cancelled = legal.send("add", documentFields);  // no file chosen
    EXPECT_EQ(cancelled.at(1), true);
    EXPECT_EQ(cancelled.at(2).at("cancelled"), true);
    ASSERT_EQ(legal.fixture.ui.openPanels.size(), 1u);
    EXPECT_EQ(legal.fixture.ui.openPanels[0].message,
              "Alege documentul (PDF, imagine, Word sau Excel, până la 20 MB)");
    // A cancelled add must not even create the store's folder.
    EXPECT_FALSE(std::filesystem::exists(legal.root()));

    // Exactly 20 x 1024 x 1024 bytes, the largest size accepted.
    const auto [document, version] = legal.add(legal.source("contract.pdf", 20'971'520));
    const auto stored = legal.root() / document / (version + ".pdf");
    EXPECT_EQ(std::filesystem::file_size(stored), 20'971'520u);
    // Read and write for the owner alone (0600), so other users of the computer cannot open stored
    // documents.
    EXPECT_EQ(std::filesystem::status(stored).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // One byte over the limit: the size text, and nothing staged or written.
    const std::string before = readFile(legal.fixture.dataFolder() / "legal-documents.json");
    legal.fixture.ui.openAnswers.push_back({legal.source("big.pdf", 20'971'521).string()});
    auto tooBig = legal.send("add", documentFields);
    EXPECT_TRUE(json::equal(tooBig.at(2), errorOf(LegalDocuments::Invalid::size)));
    // The one entry is the first document's folder; a folder left behind for the refused file
    // would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(legal.root()), {}), 1);
    EXPECT_EQ(readFile(legal.fixture.dataFolder() / "legal-documents.json"), before);

    // A refused record removes the file it staged.
    legal.fixture.ui.openAnswers.push_back({legal.source("other.pdf", 100).string()});
    json::object badFields = documentFields;
    // Differs from the accepted "draft" by its capital alone, so the status is matched exactly.
    // The chosen file itself is acceptable, which leaves the fields as the reason for the refusal.
    badFields["status"] = "Draft";
    auto refused = legal.send("add", badFields);
    EXPECT_TRUE(json::equal(refused.at(2), errorOf(LegalDocuments::Invalid::payload)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(legal.root()), {}), 1);
}

TEST(LegalDocumentsRequests, DownloadCopiesOnlyAVerifiedFile) {
    Legal legal;
    const auto [document, version] = legal.add(legal.source("contract.pdf", 4000));
    const json::object ids{{"id", document}, {"versionId", version}};
    const auto target = legal.fixture.folder / "saved" / "copie.pdf";
    std::filesystem::create_directories(target.parent_path());

    // No save answer is queued, so this panel is cancelled. The name it proposed is the chosen
    // file's own, not the version id under which the file is stored.
    auto cancelled = legal.send("download", ids);
    EXPECT_EQ(cancelled.at(2).at("cancelled"), true);
    EXPECT_EQ(legal.fixture.ui.savePanels.back(), "contract.pdf");

    legal.fixture.ui.saveAnswers.push_back(target.string());
    auto saved = legal.send("download", ids);
    EXPECT_EQ(saved.at(1), true);
    EXPECT_EQ(std::filesystem::file_size(target), 4000u);
    // Cleared away so that the last check can tell whether the refused download wrote anything.
    std::filesystem::remove(target);

    // The stored file changed outside the program: refused before any panel, nothing at the place.
    std::ofstream(legal.root() / document / (version + ".pdf"), std::ios::app) << "tampered";
    // Counted after the earlier panels, so an unchanged number shows that the stored file was
    // checked before the user was asked for a place.
    const auto panels = legal.fixture.ui.savePanels.size();
    auto refused = legal.send("download", ids);
    EXPECT_TRUE(json::equal(refused.at(2), errorOf(LegalDocuments::Invalid::file)));
    EXPECT_EQ(legal.fixture.ui.savePanels.size(), panels);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(LegalDocumentsRequests, PreviewShowsACopyAndSavesTheStoredVersion) {
    Legal legal;
    const auto [document, version] = legal.add(legal.source("contract.pdf", 3000));
    const json::object ids{{"id", document}, {"versionId", version}};

    auto reply = legal.send("preview", ids);
    EXPECT_EQ(reply.at(1), true);
    ASSERT_EQ(legal.fixture.ui.previews.size(), 1u);
    const auto& preview = legal.fixture.ui.previews[0];
    EXPECT_EQ(preview.name, "contract.pdf");
    // A search allowed to match at position 0 alone is a "starts with" test. The rest of the
    // folder name varies.
    EXPECT_EQ(preview.folder.filename().string().rfind("ZEL-Legal-", 0), 0u);
    // The window is given a copy under the original name in a folder of its own, so it does not
    // work on the stored file.
    EXPECT_EQ(preview.file, preview.folder / "contract.pdf");
    EXPECT_EQ(std::filesystem::file_size(preview.file), 3000u);

    // The preview's save step copies the stored version; a failure is told by an alert on that window.
    const auto target = legal.fixture.folder / "copie.pdf";
    legal.fixture.ui.saveAnswers.push_back(target.string());
    // Stands for pressing the window's save button, which works long after the preview message was
    // answered.
    preview.save(WindowRef{});
    EXPECT_EQ(std::filesystem::file_size(target), 3000u);
    std::ofstream(legal.root() / document / (version + ".pdf"), std::ios::app) << "tampered";
    // A place is ready for the copy, so the file's absence at the end comes from the refusal and
    // not from a cancelled panel.
    legal.fixture.ui.saveAnswers.push_back((legal.fixture.folder / "second.pdf").string());
    preview.save(WindowRef{});
    ASSERT_EQ(legal.fixture.ui.alerts.size(), 1u);
    // An alert is recorded as title, bar, text; the title alone is compared here.
    EXPECT_EQ(legal.fixture.ui.alerts[0].rfind("Copia nu a putut fi salvată|", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(legal.fixture.folder / "second.pdf"));
}

TEST(LegalDocumentsRequests, WithoutAPreviewTheCopyOpensElsewhere) {
    Legal legal;
    const auto [document, version] = legal.add(legal.source("contract.pdf", 100));
    // Makes the program fall back to handing the temporary copy to the desktop, which the fixture
    // records in opened.
    legal.fixture.ui.previewsAvailable = false;
    auto reply = legal.send("preview", json::object{{"id", document}, {"versionId", version}});
    EXPECT_EQ(reply.at(1), true);
    ASSERT_EQ(legal.fixture.ui.opened.size(), 1u);
    EXPECT_NE(legal.fixture.ui.opened[0].find("ZEL-Legal-"), std::string::npos);
}


// A panel that stays open while the account changes: when it closes, the session text, and nothing staged,
// written or copied for the account that asked.
TEST(LegalDocumentsRequests, PanelsClosedAfterTheAccountChangedDoNothing) {
    struct Case {
        std::string action;
        bool signInAgainAs;  // false: signed out; true: another account signed in
    };
    for (const Case& c : {Case{"add", false}, Case{"add", true}, Case{"addVersion", false}, Case{"addVersion", true},
                          Case{"download", false}, Case{"download", true}}) {
        SCOPED_TRACE(c.action + (c.signInAgainAs ? " / another account" : " / signed out"));
        Legal legal;
        const auto [document, version] = legal.add(legal.source("contract.pdf", 500));
        const auto storeFile = legal.fixture.dataFolder() / "legal-documents.json";
        const std::string storedBefore = readFile(storeFile);
        auto& ui = legal.fixture.ui;
        // Set after the first document is added, since that add needs its panel answered at once.
        // From here panels keep their callbacks until the test calls them.
        ui.holdPanels = true;
        ui.webView.scripts.clear();

        // One payload serves the three actions; "add" goes without the ids because it makes a new
        // document.
        json::object payload = documentFields;
        if (c.action != "add") {
            payload["id"] = document;
            payload["versionId"] = version;
        }
        legal.app->didReceiveScriptMessage("legalDocuments",
                                           json::object{{"id", "late"}, {"action", c.action}, {"payload", payload}});
        EXPECT_TRUE(ui.webView.scripts.empty());  // answered only when the panel closes

        legal.app->signOut();
        // The second sign-in shows that another account does not inherit the panel: the request
        // belongs to the session that started it.
        if (c.signInAgainAs) legal.app->signIn("ceo", "Director");
        const auto chosen = legal.source("other.pdf", 700);
        const auto target = legal.fixture.folder / "copie.pdf";
        if (c.action == "download") {
            ASSERT_EQ(ui.heldSavePanels.size(), 1u);
            // Calling the held callback is the moment the user confirms the panel, now under a
            // changed session.
            ui.heldSavePanels[0](target.string());
        } else {
            ASSERT_EQ(ui.heldOpenPanels.size(), 1u);
            ui.heldOpenPanels[0]({chosen.string()});
        }

        ASSERT_EQ(ui.webView.scripts.size(), 1u);
        const std::string& script = ui.webView.scripts[0];
        const auto open = script.find("(...");
        const auto answer = json::parse(std::string_view(script).substr(open + 4, script.size() - open - 5))->get_array();
        // The late answer still carries the id of the message that opened the panel, so the page
        // can match it.
        EXPECT_EQ(answer.at(0), "late");
        EXPECT_EQ(answer.at(1), false);
        EXPECT_TRUE(json::equal(answer.at(2), json::object{{"error", "Sesiunea nu mai este activă. Autentifică-te din nou."}}));
        EXPECT_EQ(readFile(storeFile), storedBefore);
        EXPECT_FALSE(std::filesystem::exists(target));
        // Only the first document's one version is on disk.
        std::size_t storedFiles = 0;
        // Goes into subfolders because a second version would land in the existing document's
        // folder, where a count of top-level entries would miss it.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(legal.root()))
            storedFiles += entry.is_regular_file();
        EXPECT_EQ(storedFiles, 1u);
    }
}

// The preview's own save button, pressed or confirmed after the account that opened it signed out, copies nothing.
TEST(LegalDocumentsRequests, PreviewSaveAfterSignOutCopiesNothing) {
    Legal legal;
    const auto [document, version] = legal.add(legal.source("contract.pdf", 300));
    legal.send("preview", json::object{{"id", document}, {"versionId", version}});
    ASSERT_EQ(legal.fixture.ui.previews.size(), 1u);
    auto& ui = legal.fixture.ui;
    const auto target = legal.fixture.folder / "copie.pdf";

    ui.holdPanels = true;
    // The panel opens while the account is still signed in; the sign-out comes before it is
    // confirmed, so the session has to be checked again at that point.
    ui.previews[0].save(WindowRef{});
    ASSERT_EQ(ui.heldSavePanels.size(), 1u);
    legal.app->signOut();
    ui.heldSavePanels[0](target.string());
    EXPECT_FALSE(std::filesystem::exists(target));

    const auto panels = ui.savePanels.size();
    ui.previews[0].save(WindowRef{});  // pressed while signed out: no panel at all
    EXPECT_EQ(ui.savePanels.size(), panels);
    // One alert from the panel confirmed too late and one from the button pressed while signed
    // out.
    ASSERT_EQ(ui.alerts.size(), 2u);
    for (const auto& alert : ui.alerts)
        EXPECT_EQ(alert, "Copia nu a putut fi salvată|Sesiunea nu mai este activă. Autentifică-te din nou.");
}

TEST(LegalDocumentsRequests, AProgramIsNeverOpenedElsewhere) {
    // A stored ".doc" that is really a shell script: with no preview window, the copy would go to the desktop.
    Legal legal;
    const auto source = legal.fixture.folder / "chosen" / "macro.doc";
    std::filesystem::create_directories(source.parent_path());
    // Written by hand because source would put a PDF signature first. The script is stored as
    // plain bytes and is not run by the test.
    std::ofstream(source, std::ios::binary) << "#!/bin/sh\nrm -rf ~\n";
    const auto [document, version] = legal.add(source);
    legal.fixture.ui.previewsAvailable = false;
    auto reply = legal.send("preview", json::object{{"id", document}, {"versionId", version}});
    // The message itself succeeds; that the copy was not opened is told by the alert.
    EXPECT_EQ(reply.at(1), true);
    EXPECT_TRUE(legal.fixture.ui.opened.empty());
    ASSERT_EQ(legal.fixture.ui.alerts.size(), 1u);
    EXPECT_EQ(legal.fixture.ui.alerts[0],
              "Fișierul nu a putut fi deschis|Fișierele executabile nu sunt deschise din spațiul de lucru.");
    // The temporary copy must be gone as well, or the script would stay behind in a folder the
    // user can reach.
    for (const auto& entry : std::filesystem::directory_iterator(legal.fixture.folder / "tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("ZEL-Legal-", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace zel
