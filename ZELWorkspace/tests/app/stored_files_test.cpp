// Stored files that are not what they should be (a FIFO, a folder, a huge file, text that is not a JSON object)
// reach no handler as data to overwrite; and what ended runs left behind is removed when the program starts.

#include "app/support/app_fixture.h"
#include "common/hex_digest.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "support/lock_holder.h"
#include "registers/legal_documents.h"
#include "registers/purchase_sheets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

namespace fs = std::filesystem;

// Ends the test program when a step runs past its limit: a read that blocks then fails the test rather than
// stalling the whole run.
class TimeLimit {
public:
    explicit TimeLimit(std::chrono::seconds limit, std::string step)
        : watchdog_([this, limit, step = std::move(step)] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not finish within its time limit\n", step.c_str());
                  std::_Exit(1);
              }
          }) {}
    ~TimeLimit() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watchdog_;
};

// What stands at a path: its kind and, for a file, its content's digest.
std::string snapshot(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "absent";
    if (S_ISFIFO(info.st_mode)) return "fifo";
    if (S_ISDIR(info.st_mode)) return "folder";
    if (!S_ISREG(info.st_mode)) return "other";
    return "file " + std::to_string(info.st_size) + " " + common::lowercaseHexDigestOfFile(path);
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Local {
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;

    Local() {
        app = fixture.launch();
        app->signIn("ceo", "Temrin");
    }
    fs::path file(std::string_view name) const { return fixture.dataFolder() / name; }
    // The one reply a message gets, as the page call's argument text.
    std::string send(std::string_view handler, json::object body) {
        auto& scripts = fixture.ui.webView.scripts;
        scripts.clear();
        app->didReceiveScriptMessage(handler, std::move(body));
        EXPECT_EQ(scripts.size(), 1u);
        return scripts.empty() ? "" : scripts.back();
    }
};

const json::object fullManual = json::parse(R"({"departments": {}, "employees": {}, "partners": [], "documents": [],
    "requests": [], "procedures": [], "reports": [], "roleSections": {}, "checklists": {}, "members": []})")
                                    ->as_object();
const json::object sheet = json::parse(R"({"project": "Vila Nord", "supplier": "Dedeman", "notes": "",
    "neededBy": "2024-04-01", "status": "ordered", "currency": "RON",
    "items": [{"name": "Ciment", "qty": 10, "unit": "sac", "price": 32.5}]})")
                               ->as_object();

TEST(StoredFiles, AChangeToAFileThatCannotBeReadIsRefusedAndTheFileKept) {
    struct Kind {
        std::string label;
        std::function<void(const fs::path&)> make;
    };
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a file above the size cap",
         [](const fs::path& p) {
             put(p, "{}");
             ASSERT_EQ(::truncate(p.c_str(), files::maxReadBytes + 1), 0);
         }},
        {"damaged JSON", [](const fs::path& p) { put(p, R"({"ceo": {"name": "Temrin"}, "galmin": {"na)"); }},
        {"a JSON list", [](const fs::path& p) { put(p, R"([{"name": "Temrin"}])"); }},
    };
    struct Target {
        std::string file;
        std::string handler;
        json::object body;
        std::string refused;  // the reply's page call and arguments
    };
    const std::string sheetsFailure =
        R"(window.zelPurchaseSheets.resolveResponse(...["s-1",false,{"error":")" +
        std::string(PurchaseSheets::localFileText) + "\"}])";
    const Target targets[] = {
        {"profiles.json", "profileSave", {{"id", "p-1"}, {"profile", {{"name", "Temrin"}}}},
         R"(window.zelProfileStore.resolveResponse(...["p-1",false]))"},
        {"manual.json", "manualSave", {{"id", "m-1"}, {"content", fullManual}},
         R"(window.zelManualStore.resolveResponse(...["m-1",false,{}]))"},
        {"purchase-sheets.json", "purchaseSheets", {{"id", "s-1"}, {"action", "save"}, {"payload", sheet}},
         sheetsFailure},
    };
    for (const Kind& kind : kinds) {
        for (const Target& target : targets) {
            SCOPED_TRACE(kind.label + " as " + target.file);
            Local local;
            const fs::path path = local.file(target.file);
            fs::create_directories(path.parent_path());
            kind.make(path);
            const std::string before = snapshot(path);
            {
                TimeLimit limit(std::chrono::seconds(20), target.handler + " over " + kind.label);
                EXPECT_EQ(local.send(target.handler, target.body), target.refused);
            }
            EXPECT_EQ(snapshot(path), before);
            // Nothing is left beside it but the data folder's lock file.
            std::set<std::string> beside;
            for (const auto& entry : fs::directory_iterator(path.parent_path()))
                beside.insert(entry.path().filename().string());
            beside.erase(std::string(files::lockFileName));
            EXPECT_EQ(beside, std::set<std::string>{target.file});
        }
    }
}

TEST(StoredFiles, ARegisterThatCannotBeReadLoadsAsEmptyWithoutWaiting) {
    Local local;
    const fs::path path = local.file("purchase-sheets.json");
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TimeLimit limit(std::chrono::seconds(20), "a purchase sheets load over a FIFO");
    const std::string reply =
        local.send("purchaseSheets", {{"id", "s-1"}, {"action", "load"}, {"payload", json::object{}}});
    json::object view;
    PurchaseSheets::filtered(view, "ceo");
    const std::string expected =
        "window.zelPurchaseSheets.resolveResponse(...[\"s-1\",true," + *json::serialize(view) + "])";
    EXPECT_EQ(reply, expected);
}

// A data folder as ended runs leave it: the writer's temporary files beside the registers and the settings,
// and a legal document file staged but never recorded.
struct Leftovers {
    testing::AppFixture fixture;
    fs::path data = fixture.dataFolder();
    fs::path settings = fixture.folder / "config";
    fs::path root = data / "legal-documents-files";
    std::string recorded;  // root-relative
    std::string staged;    // root-relative

    Leftovers() {
        put(data / "purchase-sheets.json", "{}");
        put(data / ".purchase-sheets.json.0123456789abcdef.tmp", "{\"partial");
        put(data / ".zel-0123456789abcdef.tmp", "{\"partial");
        put(data / "notes.tmp", "not the program's");
        // The older writer's form, but for a file that is not the program's: a user's own file.
        put(data / ".notes.txt.0123456789abcdef.tmp", "not the program's");
        put(settings / "defaults.json", "{}");
        put(settings / ".zel-fedcba9876543210.tmp", "{");
        put(settings / ".defaults.json.fedcba9876543210.tmp", "{");
        put(settings / ".window-WorkspaceMainWindow.json.fedcba9876543210.tmp", "{");
        put(settings / ".bookmarks.fedcba9876543210.tmp", "not the program's");

        put(fixture.folder / "chosen" / "Aviz.pdf", "%PDF-1.7 aviz");
        const std::string document = "0D0D0D0D-0000-4000-8000-00000000000D";
        const auto kept = LegalDocuments::stage(fixture.folder / "chosen" / "Aviz.pdf", document,
                                                "0A0A0A0A-0000-4000-8000-00000000000A", root);
        const auto dropped = LegalDocuments::stage(fixture.folder / "chosen" / "Aviz.pdf", document,
                                                   "0B0B0B0B-0000-4000-8000-00000000000B", root);
        recorded = document + "/" + kept.storedName;
        staged = document + "/" + dropped.storedName;
        const json::object payload{{"section", "permits"}, {"type", "Aviz / acord"}, {"status", "signed"},
                                   {"project", "Vila Nord"}, {"title", "Aviz"}};
        json::object store;
        LegalDocuments::apply(store, {.action = "add", .payload = payload, .actor = "corvela", .name = "Corina Vela"},
                              kept);
        LegalDocuments::writeStore(store, data / "legal-documents.json");
    }
    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }
};

TEST(StoredFiles, TheLaunchRemovesWhatEndedRunsLeftAndNothingElse) {
    Leftovers state;
    const auto app = state.fixture.launch();
    EXPECT_EQ(state.names(state.data),
              (std::set<std::string>{"purchase-sheets.json", "notes.tmp", ".notes.txt.0123456789abcdef.tmp",
                                     "legal-documents.json", "legal-documents-files", ".zel.lock"}));
    EXPECT_EQ(state.names(state.settings),
              (std::set<std::string>{"defaults.json", ".bookmarks.fedcba9876543210.tmp", ".zel.lock"}));
    EXPECT_EQ(contentOf(state.root / state.recorded), "%PDF-1.7 aviz");
    EXPECT_FALSE(fs::exists(state.root / state.staged));
}

TEST(StoredFiles, AFolderAnotherCopyIsChangingIsLeftToIt) {
    // Another copy of the program in the middle of a change in the data folder: its temporary file and the
    // file it has just staged are not leftovers. The start does not wait for it, and still sweeps the
    // settings folder.
    Leftovers state;
    test::LockHolder otherCopy(state.data);
    const auto before = state.names(state.data);
    const auto app = state.fixture.launch();
    EXPECT_EQ(state.names(state.data), before);
    EXPECT_TRUE(fs::exists(state.root / state.staged));
    EXPECT_FALSE(fs::exists(state.settings / ".zel-fedcba9876543210.tmp"));
}

TEST(StoredFiles, NothingIsRemovedInTheTestModesOrWithoutAReadableLegalRegister) {
    struct Mode {
        std::string flag;
        std::string identifier;
    };
    for (const Mode& mode : {Mode{"--self-test", "ro.zel.workspace"},
                             Mode{"--live-review-check", "ro.zel.workspace.live-review"}}) {
        SCOPED_TRACE(mode.flag);
        Leftovers state;
        state.fixture.arguments = {mode.flag};
        state.fixture.bundle.identifier = mode.identifier;
        // A preview the user's own program has open at this moment.
        const fs::path preview = state.fixture.folder / "tmp" / "ZEL-Legal-0F8FAD5B-D9CB-469F-A165-70867728950E";
        put(preview / "contract.pdf", "%PDF-1.4");
        const auto before = state.names(state.data);
        const auto app = state.fixture.make();
        try {
            app->applicationDidFinishLaunching(state.fixture.ui);
        } catch (const std::runtime_error&) {
            // A test mode may end its run at once here; what matters is what it left on disk.
        }
        EXPECT_EQ(state.names(state.data), before);
        EXPECT_TRUE(fs::exists(state.root / state.staged));
        EXPECT_TRUE(fs::exists(preview / "contract.pdf"));
    }

    // A legal register that cannot be read tells nothing about which files are recorded: they all stay.
    Leftovers state;
    put(state.data / "legal-documents.json", "{\"documents\": [");
    const auto app = state.fixture.launch();
    EXPECT_TRUE(fs::exists(state.root / state.staged));
    EXPECT_TRUE(fs::exists(state.root / state.recorded));
    EXPECT_FALSE(fs::exists(state.data / ".zel-0123456789abcdef.tmp"));
}

}  // namespace
}  // namespace zel
