// Another copy of the program in the middle of a change in the same data folder (another desktop session,
// another machine sharing the home folders): every change of this copy waits for it a bounded time, then is
// answered as a file that cannot be written, and nothing is changed.

#include "app/support/app_fixture.h"
#include "platform/folder_lock.h"
#include "registers/legal_documents.h"
#include "registers/project_registry.h"
#include "registers/purchase_sheets.h"
#include "support/lock_holder.h"
#include "support/processor_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace zel {
namespace {

namespace fs = std::filesystem;

// A missing file reads as "<absent>" rather than as empty text, so a refused change that left an
// empty file behind would still differ from the state before it.
std::string contentOf(const fs::path& path) {
    if (!fs::exists(path)) return "<absent>";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Serves twice: as the manual file on disk before the change, and as the base of the edited copy
// sent in the "manual" row. It must stay defined above `changes`, whose initialiser parses it
// while the program starts.
const std::string manual = R"({"departments":{},"employees":{},"partners":[],"documents":[],"requests":[],)"
                           R"("procedures":[],"reports":[],"roleSections":{},"checklists":{},"members":[]})";
constexpr std::string_view hotelStorage =
    "Registrul Hotel nu a putut fi citit sau salvat. Fișierul existent nu a fost înlocuit.";

// One row is one change sent through one handler; the test sends the same `body` twice, first
// against the lock and then without it. `refused` is the exact script text, because handlers
// differ in what follows the false: an error text, an empty object, an empty array or nothing.
struct Change {
    std::string label;
    std::string account;
    std::string file;     // the file in the data folder the change writes
    std::string before;   // its content before the change ("" for no file)
    std::string handler;
    json::object body;
    std::string refused;  // the whole reply of the refusal
    std::function<void(testing::AppFixture&)> prepare = {};
};

const Change changes[] = {
    {"purchase sheet", "ceo", "purchase-sheets.json", "", "purchaseSheets",
     {{"id", "s-1"},
      {"action", "save"},
      {"payload",
       {{"sheet", {{"project", "Vila Nord"}, {"supplier", "Dedeman"}, {"notes", ""}, {"neededBy", "2024-04-01"},
                   {"status", "ordered"}, {"currency", "RON"},
                   {"items", json::array{{{"name", "Ciment"}, {"qty", 10}, {"unit", "sac"}, {"price", 32.5}}}}}}}}},
     R"(window.zelPurchaseSheets.resolveResponse(...["s-1",false,{"error":")" +
         std::string(PurchaseSheets::localFileText) + "\"}])"},
    {"plain register", "nivera", "finance.json", "", "finance",
     {{"id", "f-1"},
      {"action", "save"},
      {"payload", {{"type", "payable"}, {"partner", "Dedeman"}, {"company", "ZEL Build"}, {"project", "Vila"},
                   {"reference", "F-1"}, {"amount", 10.5}, {"currency", "RON"}, {"due", "2024-05-01"}}}},
     R"(window.zelFinance.resolveResponse(...["f-1",false,{}]))"},
    {"project list", "ceo", "projects.json", "", "projectRegistry",
     {{"id", "r-1"}, {"action", "add"}, {"payload", {{"name", "Parc Solar"}}}},
     R"(window.zelProjectRegistry.resolveResponse(...["r-1",false,{"error":")" +
         std::string(ProjectRegistry::failureText) + "\"}])",
     [](testing::AppFixture& fixture) {
         fixture.writeResource("project-catalog.json", R"([{"id":"proiect-hotel","name":"Hotel"}])");
     }},
    {"profile", "ceo", "profiles.json", R"({"ceo":{"name":"Temrin"}})", "profileSave",
     {{"id", "p-1"}, {"profile", {{"name", "Temrin V."}}}}, R"(window.zelProfileStore.resolveResponse(...["p-1",false]))"},
    {"manual", "ceo", "manual.json", manual, "manualSave",
     {{"id", "m-1"}, {"content", [] {
          // A copy of the parsed manual gains one department, so that the accepted save really
          // alters the file and the last check of the test can tell it from `before`.
          auto content = json::parse(manual)->as_object();
          content["departments"] = {{"operations", {{"name", "Operațiuni"}}}};
          return content;
      }()}},
     R"(window.zelManualStore.resolveResponse(...["m-1",false,{}]))"},
    {"account", "ceo", "accounts.json", "[]", "accountCreate",
     {{"id", "a-1"}, {"account", {{"id", "ursem"}, {"username", "ursem"}, {"name", "Ursem"}, {"password", "parola-ursem-1"}}}},
     R"(window.zelAccountCreated(...["a-1",false,[]]))"},
    {"hotel", "ruvik", "hotel-dashboard.json", "", "hotelDashboard",
     {{"id", "h-1"}, {"action", "settings"}, {"payload", {{"revision", 0}, {"totalRooms", 30}}}},
     R"(window.zelHotelDashboard.resolveResponse(...["h-1",false,{"error":")" + std::string(hotelStorage) + "\"}])"},
    {"legal register", "ceo", "legal-documents.json", "", "legalDocuments",
     {{"id", "l-1"}, {"action", "syncMembers"}, {"payload", {{"members", json::array{"corvela"}}}}},
     R"(window.zelLegalDocuments.resolveResponse(...["l-1",false,{"error":")" +
         std::string(LegalDocuments::storageText) + "\"}])"},
    {"legal document file", "corvela", "legal-documents.json", "", "legalDocuments",
     {{"id", "l-2"},
      {"action", "add"},
      {"payload", {{"section", "contracts"}, {"type", "Contract de închiriere"}, {"status", "draft"},
                   {"project", "Vila Nord"}, {"title", "Închiriere depozit"}}}},
     R"(window.zelLegalDocuments.resolveResponse(...["l-2",false,{"error":")" +
         std::string(LegalDocuments::storageText) + "\"}])",
     [](testing::AppFixture& fixture) {
         const fs::path chosen = fixture.folder / "chosen" / "Contract.pdf";
         fs::create_directories(chosen.parent_path());
         std::ofstream(chosen, std::ios::binary) << "%PDF-1.4 contract";
         // One answer for each of the two sends, so that the second still has a file to choose
         // when the refused first one has used up an answer.
         fixture.ui.openAnswers = {{chosen.string()}, {chosen.string()}};
     }},
};

// GoogleTest finds this overload through the argument's namespace and names a failing row by its
// label instead of dumping the bytes of the struct.
void PrintTo(const Change& change, std::ostream* out) { *out << change.label; }

class AnotherCopy : public ::testing::TestWithParam<Change> {};

TEST_P(AnotherCopy, KeepingTheDataFolderLockedMakesAChangeWaitABoundedTimeThenBeRefusedChangingNothing) {
    const Change& change = GetParam();
    testing::AppFixture fixture;
    const fs::path file = fixture.dataFolder() / change.file;
    fs::create_directories(fixture.dataFolder());
    if (!change.before.empty()) std::ofstream(file, std::ios::binary) << change.before;
    if (change.prepare) change.prepare(fixture);
    // Taken before the launch, so the comparison after the refusal also covers whatever launching
    // and signing in might do to this file.
    const std::string before = contentOf(file);
    auto app = fixture.launch();
    app->signIn(change.account, "Temrin");
    // Each send starts from an empty script list and expects exactly one reply. An empty string is
    // returned when there is none, since back() on an empty vector is undefined; the comparison
    // that follows then fails in the ordinary way.
    auto send = [&] {
        fixture.ui.webView.scripts.clear();
        app->didReceiveScriptMessage(change.handler, change.body);
        EXPECT_EQ(fixture.ui.webView.scripts.size(), 1u);
        return fixture.ui.webView.scripts.empty() ? std::string() : fixture.ui.webView.scripts.back();
    };

    // Taken only after launch and sign-in, so that the time measured below belongs to the change
    // alone.
    test::LockHolder otherCopy(fixture.dataFolder());
    const auto started = std::chrono::steady_clock::now();
    const auto processorBefore = test::threadProcessorTime();
    EXPECT_EQ(send(), change.refused);
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto processorAfter = test::threadProcessorTime();
    // A refusal that comes sooner would mean the change gave up without using its whole wait.
    EXPECT_GE(waited, files::lockWait);
    // Bounded: what the change waited for beyond the lock is small. Its own work (a new account's key takes a
    // good part of a second, much more under the sanitizers) and a busy machine's delays are not waits.
    const auto ownWork = (processorAfter.running - processorBefore.running) +
                         (processorAfter.waitingForProcessor - processorBefore.waitingForProcessor);
    // With 1.5 seconds of own work, a change that took the lock wait plus 3 seconds counts as the
    // lock wait plus 1.5 and passes; with no own work it would fail.
    EXPECT_LT(waited - ownWork, files::lockWait + std::chrono::seconds(2));
    EXPECT_EQ(contentOf(file), before);
    // The folder itself may exist as long as it is empty. The existence test has to come first,
    // because is_empty throws for a path that is not there.
    EXPECT_FALSE(fs::exists(fixture.dataFolder() / std::string(LegalDocuments::filesFolderName)) &&
                 !fs::is_empty(fixture.dataFolder() / std::string(LegalDocuments::filesFolderName)))
        << "a staged file was left behind";

    // Once the other copy is done, the same change goes through.
    otherCopy.release();
    const std::string accepted = send();
    const auto arguments = accepted.find("(...");
    ASSERT_NE(arguments, std::string::npos) << accepted;
    // Cuts the argument array out of the script: in `f(...[1])` the marker is at 1, so the text
    // starts at 5 and has 9 - 1 - 5 = 3 characters, `[1]`, without the closing parenthesis.
    const auto reply = json::parse(std::string_view(accepted).substr(arguments + 4, accepted.size() - arguments - 5));
    ASSERT_TRUE(reply && reply->is_array()) << accepted;
    EXPECT_EQ(reply->as_array().at(1), json::value(true)) << accepted;
    EXPECT_NE(contentOf(file), before);
}

// The save has to read the profiles after it gets the lock. If it wrote back what was there at
// launch, the galmin entry would be lost.
TEST(AnotherCopy, AChangeThatWaitedIsMadeToWhatTheOtherCopyWrote) {
    testing::AppFixture fixture;
    const fs::path file = fixture.dataFolder() / "profiles.json";
    fs::create_directories(fixture.dataFolder());
    std::ofstream(file) << R"({"ceo":{"name":"Temrin"}})";
    auto app = fixture.launch();
    app->signIn("ceo", "Temrin");

    // The other copy stores another account's profile while this copy's save waits for it.
    test::LockHolder otherCopy(fixture.dataFolder(), std::chrono::milliseconds(300), file,
                               R"({"ceo":{"name":"Temrin"},"galmin":{"name":"Galmin"}})");
    app->didReceiveScriptMessage("profileSave", json::object{{"id", "p-1"}, {"profile", {{"name", "Temrin V."}}}});
    ASSERT_EQ(fixture.ui.webView.scripts.back(), R"(window.zelProfileStore.resolveResponse(...["p-1",true]))");
    EXPECT_TRUE(json::equal(*json::parse(contentOf(file)),
                            *json::parse(R"({"ceo":{"name":"Temrin V."},"galmin":{"name":"Galmin"}})")))
        << contentOf(file);
}

// GoogleTest accepts only letters, digits and underscores here, so "purchase sheet" becomes
// purchase_sheet. Labels must stay distinct after that, as test names may not repeat. The cast is
// needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Writers, AnotherCopy, ::testing::ValuesIn(changes), [](const auto& info) {
    std::string name;
    for (char c : info.param.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}  // namespace
}  // namespace zel
