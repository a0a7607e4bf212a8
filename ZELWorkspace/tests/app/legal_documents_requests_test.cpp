// The legal documents' page messages: file panels, previews and copies around the register's own store.

#include "app/support/app_fixture.h"
#include "registers/legal_documents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

const json::object documentFields{{"section", "contracts"}, {"type", "Contract de închiriere"}, {"status", "draft"},
                                  {"project", "Vila Nord"}, {"title", "Închiriere depozit"}};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Legal {
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;
    int sequence = 0;

    explicit Legal(std::string account = "corvela") {
        app = fixture.launch();
        app->signIn(account, "Corvela");
    }
    std::filesystem::path source(const std::string& name, std::size_t bytes) {
        const auto path = fixture.folder / "chosen" / name;
        std::filesystem::create_directories(path.parent_path());
        std::string content = "%PDF-1.4\n";
        content.resize(std::max(bytes, content.size()), 'x');
        content.resize(bytes);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    json::array send(std::string_view action, json::object payload = {}) {
        auto& scripts = fixture.ui.webView.scripts;
        scripts.clear();
        app->didReceiveScriptMessage("legalDocuments",
                                     json::object{{"id", "d-" + std::to_string(++sequence)}, {"action", action}, {"payload", std::move(payload)}});
        EXPECT_EQ(scripts.size(), 1u);
        if (scripts.empty()) return {};
        const auto open = scripts[0].find("(...");
        return json::parse(std::string_view(scripts[0]).substr(open + 4, scripts[0].size() - open - 5))->get_array();
    }
    // Adds a document from a chosen file; returns its id and first version id.
    std::pair<std::string, std::string> add(const std::filesystem::path& file) {
        fixture.ui.openAnswers.push_back({file.string()});
        auto reply = send("add", documentFields);
        EXPECT_EQ(reply.at(1), true) << json::serialize(reply).value();
        const auto& document = reply.at(2).at("documents").as_array().back().as_object();
        return {std::string(document.at("id").as_string()),
                std::string(document.at("versions").as_array().back().at("id").as_string())};
    }
    std::filesystem::path root() const { return fixture.dataFolder() / "legal-documents-files"; }
};

json::value errorOf(LegalDocuments::Invalid reason) {
    return json::object{{"error", LegalDocuments::failureText(reason)}};
}

TEST(LegalDocumentsRequests, RightsAreCheckedBeforeAnyPanelOpens) {
    Legal legal("ruvik");
    auto load = legal.send("load");
    EXPECT_EQ(load.at(1), false);
    EXPECT_TRUE(json::equal(load.at(2), json::object{{"error", "Contul nu are drept de acces sau modificare în registrul juridic."}}));
    auto add = legal.send("add", documentFields);
    EXPECT_TRUE(json::equal(add.at(2), errorOf(LegalDocuments::Invalid::permission)));
    EXPECT_TRUE(legal.fixture.ui.openPanels.empty());
}

TEST(LegalDocumentsRequests, AddStagesRecordsAndCancelsCleanly) {
    Legal legal;
    auto cancelled = legal.send("add", documentFields);  // no file chosen
    EXPECT_EQ(cancelled.at(1), true);
    EXPECT_EQ(cancelled.at(2).at("cancelled"), true);
    ASSERT_EQ(legal.fixture.ui.openPanels.size(), 1u);
    EXPECT_EQ(legal.fixture.ui.openPanels[0].message,
              "Alege documentul (PDF, imagine, Word sau Excel, până la 20 MB)");
    EXPECT_FALSE(std::filesystem::exists(legal.root()));

    const auto [document, version] = legal.add(legal.source("contract.pdf", 20'971'520));
    const auto stored = legal.root() / document / (version + ".pdf");
    EXPECT_EQ(std::filesystem::file_size(stored), 20'971'520u);
    EXPECT_EQ(std::filesystem::status(stored).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // One byte over the limit: the size text, and nothing staged or written.
    const std::string before = readFile(legal.fixture.dataFolder() / "legal-documents.json");
    legal.fixture.ui.openAnswers.push_back({legal.source("big.pdf", 20'971'521).string()});
    auto tooBig = legal.send("add", documentFields);
    EXPECT_TRUE(json::equal(tooBig.at(2), errorOf(LegalDocuments::Invalid::size)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(legal.root()), {}), 1);
    EXPECT_EQ(readFile(legal.fixture.dataFolder() / "legal-documents.json"), before);

    // A refused record removes the file it staged.
    legal.fixture.ui.openAnswers.push_back({legal.source("other.pdf", 100).string()});
    json::object badFields = documentFields;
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

    auto cancelled = legal.send("download", ids);
    EXPECT_EQ(cancelled.at(2).at("cancelled"), true);
    EXPECT_EQ(legal.fixture.ui.savePanels.back(), "contract.pdf");

    legal.fixture.ui.saveAnswers.push_back(target.string());
    auto saved = legal.send("download", ids);
    EXPECT_EQ(saved.at(1), true);
    EXPECT_EQ(std::filesystem::file_size(target), 4000u);
    std::filesystem::remove(target);

    // The stored file changed outside the program: refused before any panel, nothing at the place.
    std::ofstream(legal.root() / document / (version + ".pdf"), std::ios::app) << "tampered";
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
    EXPECT_EQ(preview.folder.filename().string().rfind("ZEL-Legal-", 0), 0u);
    EXPECT_EQ(preview.file, preview.folder / "contract.pdf");
    EXPECT_EQ(std::filesystem::file_size(preview.file), 3000u);

    // The preview's save step copies the stored version; a failure is told by an alert on that window.
    const auto target = legal.fixture.folder / "copie.pdf";
    legal.fixture.ui.saveAnswers.push_back(target.string());
    preview.save(WindowRef{});
    EXPECT_EQ(std::filesystem::file_size(target), 3000u);
    std::ofstream(legal.root() / document / (version + ".pdf"), std::ios::app) << "tampered";
    legal.fixture.ui.saveAnswers.push_back((legal.fixture.folder / "second.pdf").string());
    preview.save(WindowRef{});
    ASSERT_EQ(legal.fixture.ui.alerts.size(), 1u);
    EXPECT_EQ(legal.fixture.ui.alerts[0].rfind("Copia nu a putut fi salvată|", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(legal.fixture.folder / "second.pdf"));
}

TEST(LegalDocumentsRequests, WithoutAPreviewTheCopyOpensElsewhere) {
    Legal legal;
    const auto [document, version] = legal.add(legal.source("contract.pdf", 100));
    legal.fixture.ui.previewsAvailable = false;
    auto reply = legal.send("preview", json::object{{"id", document}, {"versionId", version}});
    EXPECT_EQ(reply.at(1), true);
    ASSERT_EQ(legal.fixture.ui.opened.size(), 1u);
    EXPECT_NE(legal.fixture.ui.opened[0].find("ZEL-Legal-"), std::string::npos);
}

}  // namespace
}  // namespace zel
