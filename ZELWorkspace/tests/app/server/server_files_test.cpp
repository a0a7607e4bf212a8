// Preview and download of a server file: the file answer is verified before anything is shown or written, and
// the page hears of each outcome on zelWorkspace.

#include "common/base64.h"
#include "app/server/server_road_fixture.h"
#include "common/hex_digest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace zel {
namespace {

using test::ServerMode;
using test::ServerRoad;

constexpr std::string_view workspace = "window.zelWorkspace?.resolveResponse";
// The refusal of an unusable file answer: the message's id, false for failure, then the error.
const std::string invalidAnswer = R"(["w-1",false,{"error":"Răspunsul serverului nu este valid."}])";

json::value parsed(std::string_view text) { return json::parse(text).value(); }

std::string encoded(std::string_view bytes) {
    return common::base64::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The server's file answer for `bytes`, with "name" as given (a JSON member text, or "" for none).
std::string fileAnswer(std::string_view bytes, std::string_view nameMember = R"("name":"a/b/c.txt",)") {
    // The digest is taken over the raw bytes, not over their base64 text: for "x" the data is
    // "eA==" and the digest is that of the single byte x.
    return "{" + std::string(nameMember) + R"("data":")" + encoded(bytes) + R"(","sha256":")" +
           common::lowercaseHexDigest(bytes) + R"("})";
}

// Reads in binary, zero bytes included. A missing file also reads as "", so where a file must not
// exist the tests ask for its existence instead.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The mask drops the file type and keeps the permission bits: a folder's 040700 becomes 0700. The
// zeroed status makes a failed stat give 0, which matches none of the expected modes.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A server live road with a kept session under token a and one reply prepared for one request
// line. A test that posts to another module must name that line, as the one for tasks does.
struct FileRoad : ServerRoad {
    explicit FileRoad(std::string answer, std::string line = "POST /native/drive a") : ServerRoad(ServerMode::live) {
        rig.kept(false);
        answerAll({{std::move(line), std::move(answer)}});
    }
    std::filesystem::path temporaryFolder() const { return fixture.folder / "tmp"; }
};

TEST(ServerFiles, PreviewShowsTheVerifiedFileFromAFolderOfItsOwn) {
    // The length is given because of the zero byte: read as a plain C string the content would end
    // after "zel", and a file cut short there would go unnoticed.
    const std::string bytes("zel\0bytes\n", 10);
    FileRoad road(fileAnswer(bytes));
    road.post("workspace", R"({"id":"w-1","module":"drive","action":"preview","payload":{"id":"f-1"}})");

    // The server is asked for the file, not for a preview.
    EXPECT_EQ(road.rig.sent(), std::vector<std::string>{"POST /native/drive a"});
    EXPECT_EQ(road.rig.lastBody(), parsed(R"({"action":"file","payload":{"id":"f-1"}})"));
    EXPECT_EQ(road.onlyAnswer(workspace), parsed(R"(["w-1",true,{}])"));

    auto& previews = road.fixture.ui.previews;
    ASSERT_EQ(previews.size(), 1u);
    const auto& preview = previews[0];
    EXPECT_EQ(preview.name, "c.txt");  // the folders of the name are dropped
    EXPECT_EQ(preview.file, preview.folder / "c.txt");
    EXPECT_EQ(preview.folder.parent_path(), road.temporaryFolder());
    // The name ends in an upper-case version 4 UUID: its third group starts with 4, its fourth
    // with 8, 9, A or B. The start-up removal of leftover folders goes by the form of the name, so
    // the two must change together.
    EXPECT_TRUE(std::regex_match(preview.folder.filename().string(),
                                 std::regex("ZEL-Remote-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << preview.folder;
    EXPECT_EQ(read(preview.file), bytes);
    EXPECT_EQ(modeOf(preview.folder), 0700u);
    EXPECT_EQ(modeOf(preview.file), 0600u);

    // The preview's own save button writes a copy and never answers the page; a failed write is shown there.
    road.scripts().clear();
    const auto copy = road.fixture.folder / "copy.txt";
    // The answers are used up in order: the first save gets a writable path, the second one inside
    // a folder that does not exist.
    road.fixture.ui.saveAnswers = {copy.string(), (road.fixture.folder / "missing" / "copy.txt").string()};
    preview.save(WindowRef{});
    EXPECT_EQ(read(copy), bytes);
    preview.save(WindowRef{});
    EXPECT_EQ(road.fixture.ui.savePanels, (std::vector<std::string>{"c.txt", "c.txt"}));
    ASSERT_EQ(road.fixture.ui.alerts.size(), 1u);
    EXPECT_EQ(road.fixture.ui.alerts[0].rfind("Copia nu a putut fi salvată|", 0), 0u);
    EXPECT_TRUE(road.scripts().empty());
}

TEST(ServerFiles, WithoutAPreviewTheFileOpensInItsDefaultApplication) {
    FileRoad road(fileAnswer("text", ""), "POST /native/tasks a");
    road.fixture.ui.previewsAvailable = false;
    road.post("workspace", R"({"id":"w-1","module":"tasks","action":"preview"})");
    EXPECT_EQ(road.onlyAnswer(workspace), parsed(R"(["w-1",true,{}])"));
    ASSERT_EQ(road.fixture.ui.opened.size(), 1u);
    const std::string& uri = road.fixture.ui.opened[0];
    EXPECT_EQ(uri.rfind("file://" + road.temporaryFolder().string() + "/ZEL-Remote-", 0), 0u) << uri;
    EXPECT_EQ(uri.substr(uri.size() - 9), "/document");  // no name: "document"
    // The other application may read the file long after the page has its answer, so the folder
    // cannot be removed with the answer. A later start-up removes it, when no other copy runs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(road.temporaryFolder()), {}), 1);  // the folder stays
}

// The name says notes.txt, but the content starts with #! and the file is refused all the same, so
// the decision does not rest on the name. The temporary folder ends up empty: the refused file is
// not left there.
TEST(ServerFiles, WithoutAPreviewAProgramIsNeverHandedToAnotherApplication) {
    FileRoad road(fileAnswer("#!/bin/sh\nrm -rf ~\n", R"("name":"notes.txt",)"));
    road.fixture.ui.previewsAvailable = false;
    road.post("workspace", R"({"id":"w-1","module":"drive","action":"preview"})");
    EXPECT_EQ(road.onlyAnswer(workspace),
              parsed(R"(["w-1",false,{"error":"Fișierele executabile nu sunt deschise din spațiul de lucru."}])"));
    EXPECT_TRUE(road.fixture.ui.opened.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(road.temporaryFolder()), {}), 0);
}

TEST(ServerFiles, APreviewMakesAMissingTemporaryFolder) {
    FileRoad road(fileAnswer("text"));
    // The folder goes missing after the program has started, so the preview itself has to make it
    // again.
    std::filesystem::remove_all(road.temporaryFolder());
    road.post("workspace", R"({"id":"w-1","module":"drive","action":"preview"})");
    EXPECT_EQ(road.onlyAnswer(workspace), parsed(R"(["w-1",true,{}])"));
    ASSERT_EQ(road.fixture.ui.previews.size(), 1u);
    EXPECT_EQ(road.fixture.ui.previews[0].folder.parent_path(), road.temporaryFolder());
    EXPECT_EQ(read(road.fixture.ui.previews[0].file), "text");
}

TEST(ServerFiles, APreviewThatCannotBeWrittenAnswersTheSystemsText) {
    FileRoad road(fileAnswer("text"));
    std::filesystem::remove_all(road.temporaryFolder());
    // A plain file now holds the folder's name, so no preview folder can be made under it and the
    // system reports "Not a directory".
    std::ofstream(road.temporaryFolder()) << "a file where the folder must be";
    road.post("workspace", R"({"id":"w-1","module":"drive","action":"preview"})");
    const json::array answer = road.onlyAnswer(workspace).as_array();
    EXPECT_EQ(answer.at(1), false);
    EXPECT_NE(answer.at(2).at("error").as_string().find("Not a directory"), std::string::npos) << answer;
    EXPECT_TRUE(road.fixture.ui.previews.empty());
}

// A save panel can end in a written file, a cancel or a failed write. A cancel is answered as a
// success; the page gets an error only when the chosen path could not be written.
TEST(ServerFiles, DownloadAnswersWhenThePanelCloses) {
    struct Case {
        std::optional<std::string> chosen;  // relative to the test folder; nothing: cancelled
        std::string reply;
    };
    const Case cases[] = {
        {"saved.txt", R"(["w-1",true,{}])"},
        {std::nullopt, R"(["w-1",true,{}])"},
        {"missing/saved.txt", R"(["w-1",false,{"error":"Fișierul nu a putut fi salvat."}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.value_or("cancelled"));
        FileRoad road(fileAnswer("payload bytes"));
        std::optional<std::string> path;
        if (c.chosen) path = (road.fixture.folder / *c.chosen).string();
        road.fixture.ui.saveAnswers = {path};
        road.post("workspace", R"({"id":"w-1","module":"drive","action":"download"})");
        EXPECT_EQ(road.fixture.ui.savePanels, std::vector<std::string>{"c.txt"});
        EXPECT_EQ(road.onlyAnswer(workspace), parsed(c.reply));
        // Only the folder that exists receives the file, and with the server's bytes.
        EXPECT_EQ(c.chosen == "saved.txt", std::filesystem::exists(road.fixture.folder / "saved.txt"));
        // Only this case may look into path: for the cancel it is empty and must not be
        // dereferenced.
        if (c.chosen == "saved.txt") {
            EXPECT_EQ(read(*path), "payload bytes");
        }
        EXPECT_TRUE(road.fixture.ui.previews.empty());
    }
}

// A save panel can stay open for minutes: one that closes after a sign-out writes nothing, and the page (or the
// preview's window) hears that the session changed.
TEST(ServerFiles, APanelThatClosesAfterASignOutWritesNothing) {
    const std::string changed = R"(["w-1",false,{"error":"Sesiunea s-a schimbat. Reîncarcă datele."}])";
    // A download opens the panel directly, a preview from its own save button. Both are stopped by
    // the sign-out but report it differently: the download answers the page, the preview shows an
    // alert.
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview's button" : "download");
        FileRoad road(fileAnswer("payload bytes"));
        auto& ui = road.fixture.ui;
        // A held panel leaves its callback in heldSavePanels, and the test calls it once the
        // sign-out is through.
        ui.holdPanels = true;
        road.post("workspace", preview ? R"({"id":"w-1","module":"drive","action":"preview"})"
                                       : R"({"id":"w-1","module":"drive","action":"download"})");
        if (preview) {
            ASSERT_EQ(ui.previews.size(), 1u);
            ui.previews[0].save(WindowRef{});
        }
        ASSERT_EQ(ui.heldSavePanels.size(), 1u);
        road.scripts().clear();
        road.post("authentication", R"({"logout":true})");
        road.scripts().clear();
        const auto target = road.fixture.folder / "saved.txt";
        // The chosen path is writable, so only the changed session can keep the file from
        // appearing.
        ui.heldSavePanels[0](target.string());
        EXPECT_FALSE(std::filesystem::exists(target));
        if (preview) {
            ASSERT_EQ(ui.alerts.size(), 1u);
            EXPECT_EQ(ui.alerts[0].rfind("Copia nu a putut fi salvată|", 0), 0u) << ui.alerts[0];
            EXPECT_TRUE(road.scripts().empty());
        } else {
            EXPECT_EQ(road.onlyAnswer(workspace), parsed(changed));
        }
    }
}

// Only the last part of a name is kept, as a/b/c.txt gives c.txt. Here that part is "..", is
// missing, is not a text or holds a line break, and the fixed name takes its place.
TEST(ServerFiles, NamesThatCouldLeaveTheFolderBecomeDocument) {
    for (const std::string name : {R"("name":"..",)", R"("name":"reports/..",)", R"("name":"/",)", R"("name":5,)",
                                   "\"name\":\"a\\nb\","}) {
        SCOPED_TRACE(name);
        FileRoad road(fileAnswer("x", name));
        road.post("workspace", R"({"id":"w-1","module":"drive","action":"download"})");
        EXPECT_EQ(road.fixture.ui.savePanels, std::vector<std::string>{"document"});
    }
}

TEST(ServerFiles, AnswersThatFailVerificationAreRefused) {
    const std::string bytes = "the file";
    const std::string data = encoded(bytes);
    const std::string digest = common::lowercaseHexDigest(bytes);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last answer is well formed, but its digest belongs to the text "other"; the ones above
    // it fail on their form alone.
    const std::string answers[] = {
        R"({"sha256":")" + digest + R"("})",                                      // no data
        R"({"data":5,"sha256":")" + digest + R"("})",                             // data of another type
        R"({"data":")" + data.substr(0, 4) + "\\n" + data.substr(4) + R"(","sha256":")" + digest + R"("})",  // a line break
        R"({"data":")" + data + R"("})",                                          // no digest
        R"({"data":")" + data + R"(","sha256":")" + upper + R"("})",              // upper case
        R"({"data":")" + data + R"(","sha256":")" + common::lowercaseHexDigest("other") + R"("})",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        FileRoad road(answer);
        road.post("workspace", R"({"id":"w-1","module":"drive","action":"preview"})");
        road.post("workspace", R"({"id":"w-1","module":"drive","action":"download"})");
        // Both messages use the id w-1, so preview and download must give the same script twice.
        // The scripts are compared in full, since onlyAnswer expects a single one.
        EXPECT_EQ(road.scripts(), std::vector<std::string>(2, std::string(workspace) + "(..." + invalidAnswer + ")"));
        EXPECT_TRUE(road.fixture.ui.previews.empty());
        EXPECT_TRUE(road.fixture.ui.savePanels.empty());
        EXPECT_TRUE(std::filesystem::is_empty(road.temporaryFolder()));
    }
}

TEST(ServerFiles, TheLargestFileIsAcceptedAndOneByteMoreIsRefused) {
    // 20 MiB is 20 * 1,048,576 = 20,971,520 bytes. In padded base64 both sizes take 27,962,028
    // characters (6,990,507 groups of four), so the length of the text alone cannot tell them
    // apart: what counts is the decoded size.
    for (std::size_t size : {std::size_t{20'971'520}, std::size_t{20'971'521}}) {
        SCOPED_TRACE(size);
        FileRoad road(fileAnswer(std::string(size, 'z')));
        road.post("workspace", R"({"id":"w-1","module":"drive","action":"download"})");  // the panel is cancelled
        // A cancelled panel is answered with success, so {} shows that the file passed the size
        // check without 20 MiB being written.
        EXPECT_EQ(road.onlyAnswer(workspace),
                  parsed(size == 20'971'520 ? R"(["w-1",true,{}])" : invalidAnswer));
    }
}

}  // namespace
}  // namespace zel
