// Installing a release in place: download over HTTPS with progress, digest and signature, unpacking, the
// hand-over to the relaunch script, and every way it can end in an error.

#include "tests/support/main_loop.h"
#include "tests/updates/support/update_fixtures.h"
#include "updates/relaunch_script.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::ZipEntry;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for a file that another process writes.
bool appears(const fs::path& path, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Incompressible bytes, so that the package arrives in several pieces.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct InPlaceInstallation : ::testing::Test {
    test::UpdaterHarness h;
    test::SigningKeyPair signer;
    std::unique_ptr<ScheduledAppUpdater> updater;

    // Offers `package` (served at /pkg.zip with `answer`'s form) and asks to install it.
    void offer(const std::string& package, const json::object& extra = {}, const test::SigningKeyPair* by = nullptr) {
        const AppRelease release = test::signedRelease(by ? *by : signer, "1.3.0", h.base() + "/pkg.zip", package);
        offerRelease(release, extra);
    }
    void offerRelease(const AppRelease& release, const json::object& extra = {}) {
        json::object configuration = h.configuration({{"signingKey", signer.publicKeyBase64()}});
        for (const auto& member : extra) configuration[member.key()] = member.value();
        h.server.answer(FakeAnswer::json(200, test::releaseJson(release)));
        updater = h.make(configuration);
        updater->checkNow();
        ASSERT_TRUE(h.settleCheck());
        ASSERT_EQ(h.lastStatus().at("available"), json::value(true));
    }
    void serve(FakeAnswer answer) {
        h.server.respond([answer](const test::RecordedRequest&) { return answer; });
    }
    bool settleUpdate() {
        return test::runMainLoopUntil([&] {
            const auto& stage = h.lastStatus().at("stage");
            return stage == json::value("error") || stage == json::value("restarting") || stage == json::value("idle");
        });
    }
    std::vector<std::string> stages(std::size_t from) const {
        std::vector<std::string> list;
        for (std::size_t i = from; i < h.statuses.size(); ++i) {
            std::string stage(h.statuses[i].at("stage").as_string());
            if (list.empty() || list.back() != stage) list.push_back(stage);
        }
        return list;
    }
    void expectError(const std::string& text) {
        EXPECT_EQ(h.lastStatus().at("stage"), json::value("error"));
        EXPECT_EQ(h.lastStatus().at("isUpdating"), json::value(false));
        EXPECT_EQ(h.lastStatus().at("error"), json::value(text));
        EXPECT_TRUE(h.temporaryEntries().empty());  // neither the package nor a work folder is left
        EXPECT_TRUE(h.started.empty());
    }
};

TEST_F(InPlaceInstallation, DownloadsVerifiesUnpacksAndHandsOverToTheRelaunchScript) {
    auto entries = test::bundleEntries("Dozorurevav ZEL 1.3.app", "1.3.0");
    entries.push_back(ZipEntry::file("Dozorurevav ZEL 1.3.app/Contents/Resources/blob", noise(400 * 1024)));
    const std::string package = test::makeZip(entries);
    offer(package);
    serve({200, package});
    const auto from = h.statuses.size();
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());

    EXPECT_EQ(stages(from), (std::vector<std::string>{"downloading", "verifying", "extracting", "restarting"}));
    EXPECT_EQ(h.server.requests().back().path, "/pkg.zip");
    // Progress: 0 when starting, then only even whole percentages, rising, ending at 1.
    std::vector<double> progress;
    for (std::size_t i = from; i < h.statuses.size(); ++i) {
        if (h.statuses[i].at("stage") == json::value("downloading"))
            progress.push_back(h.statuses[i].at("progress").to_number<double>());
    }
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        const int percent = static_cast<int>(progress[i] * 100);
        EXPECT_TRUE(percent == 100 || percent % 2 == 0) << percent;
        EXPECT_GT(progress[i], progress[i - 1]);
    }
    EXPECT_TRUE(h.lastStatus().at("isUpdating").as_bool());

    ASSERT_EQ(h.started.size(), 1u);
    const auto& command = h.started[0];
    ASSERT_EQ(command.size(), 6u);
    const fs::path script = command[1];
    const fs::path work = command[5];
    EXPECT_EQ(command[0], "/bin/sh");
    EXPECT_EQ(command[2], "4242");
    EXPECT_EQ(command[3], (work / "Dozorurevav ZEL 1.3.app").string());
    EXPECT_EQ(command[4], h.bundle().string());
    EXPECT_EQ(script, work / "relaunch.sh");
    EXPECT_EQ(work.parent_path(), h.temporary());
    EXPECT_TRUE(work.filename().string().starts_with("zel-update-"));
    EXPECT_EQ(readFile(script), relaunchScriptText());
    EXPECT_EQ(fs::status(script).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(readFile(fs::path(command[3]) / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_EQ(h.temporaryEntries(), (std::vector<std::string>{work.filename()}));  // the package is gone

    ASSERT_TRUE(test::runMainLoopUntil([&] { return h.quits == 1; }));
    // Until the program ends, nothing else starts.
    updater->startUpdate();
    updater->checkNow();
    EXPECT_EQ(h.server.requests().size(), 2u);
}

// The script itself, run against folders standing for the application's: it waits for the process to end,
// swaps the bundles and starts the new executable in its own session.
TEST_F(InPlaceInstallation, TheRelaunchScriptSwapsTheBundlesAndStartsTheNewOne) {
    const fs::path apps = h.folder.path() / "apps";
    const fs::path work = h.folder.path() / "work";
    fs::create_directories(work);
    std::ofstream(h.bundle() / "old-marker") << "old";
    std::ofstream(work / "relaunch.sh") << relaunchScriptText();
    std::ofstream(work / "new.zip") << test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    unpackPackage(work / "new.zip", work);

    // A process that has already ended stands for this one.
    GPid ended = 0;
    const char* trueCommand[] = {"/bin/true", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(trueCommand), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &ended, nullptr));
    ::waitpid(ended, nullptr, 0);

    const auto command = relaunchCommand((work / "relaunch.sh").string(), ended, (work / "New.app").string(),
                                         h.bundle().string(), work.string());
    int status = -1;
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                             &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(readFile(h.bundle() / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_FALSE(fs::exists(h.bundle() / "old-marker"));
    EXPECT_FALSE(fs::exists(h.bundle().string() + ".zel-update-bak"));
    EXPECT_FALSE(fs::exists(work));
    ASSERT_TRUE(appears(apps / "started"));

    // A swap that cannot happen (the new bundle is missing) puts the old one back and starts nothing.
    fs::remove(apps / "started");
    fs::create_directories(work);
    std::ofstream(work / "relaunch.sh") << relaunchScriptText();
    const auto failing = relaunchCommand((work / "relaunch.sh").string(), ended, (work / "Gone.app").string(),
                                         h.bundle().string(), work.string());
    argv.clear();
    for (const auto& argument : failing) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(readFile(h.bundle() / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_FALSE(fs::exists(h.bundle().string() + ".zel-update-bak"));
    EXPECT_TRUE(fs::exists(work));
    EXPECT_FALSE(appears(apps / "started", 200ms));
}

// A move across file systems that fails halfway (a full disk) leaves part of the new bundle where it was going:
// the old bundle comes back in its place whole, not inside that part, and nothing starts.
TEST_F(InPlaceInstallation, TheRelaunchScriptPutsTheOldBundleBackAfterAPartialMove) {
    const fs::path apps = h.folder.path() / "apps";
    const fs::path work = h.folder.path() / "work";
    const fs::path tools = h.folder.path() / "tools";
    fs::create_directories(work / "New.app" / "Contents");
    fs::create_directories(tools);
    std::ofstream(h.bundle() / "old-marker") << "old";
    std::ofstream(work / "relaunch.sh") << relaunchScriptText();
    // mv as it behaves when the disk fills while copying the new bundle; every other move is the real one.
    std::ofstream(tools / "mv") << "#!/bin/sh\n"
                                   "case \"$1\" in *New.app) mkdir -p \"$2/Contents\"; : > \"$2/Contents/partial\"; exit 1;; esac\n"
                                   "exec /bin/mv \"$@\"\n";
    fs::permissions(tools / "mv", static_cast<fs::perms>(0755));

    GPid ended = 0;
    const char* trueCommand[] = {"/bin/true", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(trueCommand), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &ended, nullptr));
    ::waitpid(ended, nullptr, 0);
    const auto command = relaunchCommand((work / "relaunch.sh").string(), ended, (work / "New.app").string(),
                                         h.bundle().string(), work.string());
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string path = "PATH=" + tools.string() + ":/usr/bin:/bin";
    char* environment[] = {const_cast<char*>(path.c_str()), nullptr};
    int status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
    EXPECT_FALSE(fs::exists(h.bundle() / "Contents" / "partial"));
    EXPECT_FALSE(fs::exists(h.bundle().string() + ".zel-update-bak"));
    EXPECT_FALSE(appears(apps / "started", 200ms));
}

TEST_F(InPlaceInstallation, FailuresEndInTheErrorStageWithTheirTextAndLeaveNoFiles) {
    const std::string good = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    struct Case {
        const char* what;
        std::string package;  // what the release announces
        std::optional<FakeAnswer> served;  // what is served instead of it
        std::string error;
        std::function<void(InPlaceInstallation&)> arrange = {};
    };
    const std::string digest = "Integritatea pachetului a eșuat (SHA-256 diferit de cel publicat pe server).";
    const Case cases[] = {
        {"an error page instead of the package", good, FakeAnswer{404, "<html>Not found</html>"}, digest},
        {"a package served without length but altered", good, FakeAnswer{200, good + "x", {}, false, true}, digest},
        {"no application in the package", test::makeZip({ZipEntry::file("readme.txt", "x")}), std::nullopt,
         "Pachetul extras nu conține o aplicație .app validă."},
        {"an application without its executable",
         test::makeZip({ZipEntry::file("New.app/Contents/Resources/index.html", "x")}), std::nullopt,
         "Executabilul lipsește din pachetul nou descărcat."},
        {"an application whose executable cannot run",
         test::makeZip({ZipEntry::file("New.app/Contents/MacOS/DozorurevavZEL", "#!/bin/sh\n", 0644)}), std::nullopt,
         "Executabilul lipsește din pachetul nou descărcat."},
        {"a hostile archive", test::makeZip({ZipEntry::file("../escape", "x")}), std::nullopt,
         "Dezarhivarea noii versiuni a eșuat."},
        {"an archive over the limits", good, std::nullopt, "Dezarhivarea noii versiuni a eșuat.",
         [](InPlaceInstallation& t) { t.h.limits.maxEntries = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.limits = {};
        if (c.arrange) c.arrange(*this);
        offer(c.package);
        serve(c.served.value_or(FakeAnswer{200, c.package}));
        updater->startUpdate();
        ASSERT_TRUE(settleUpdate());
        expectError(c.error);
    }
    EXPECT_FALSE(fs::exists(h.folder.path() / "escape"));
    EXPECT_FALSE(fs::exists(h.temporary().parent_path() / "escape"));
}

TEST_F(InPlaceInstallation, ADownloadThatFailsReportsTheSystemsWords) {
    // Port 1 on loopback: nothing listens there.
    offerRelease(test::signedRelease(signer, "1.3.0", "https://127.0.0.1:1/pkg.zip", "package"));
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    const std::string error(h.lastStatus().at("error").as_string());
    EXPECT_TRUE(error.starts_with("Descărcarea a eșuat: ")) << error;
    EXPECT_GT(error.size(), std::string("Descărcarea a eșuat: ").size());
    EXPECT_TRUE(h.temporaryEntries().empty());
}

TEST_F(InPlaceInstallation, NothingIsUnpackedWithoutAValidSignature) {
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    const std::string refused = "Semnătura digitală a noii versiuni nu a putut fi validată.";
    // Signed by another key.
    test::SigningKeyPair stranger;
    offer(package, {}, &stranger);
    serve({200, package});
    const auto from = h.statuses.size();
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    expectError(refused);
    EXPECT_EQ(stages(from), (std::vector<std::string>{"downloading", "verifying", "error"}));
    // No key configured, or one that is not a key.
    for (const json::value& key : {json::value(nullptr), json::value("bm90IGEga2V5")}) {
        offer(package, {{"signingKey", key}});
        serve({200, package});
        updater->startUpdate();
        ASSERT_TRUE(settleUpdate());
        expectError(refused);
    }
}

TEST_F(InPlaceInstallation, CancellingTheDownloadReturnsToIdleAndIgnoresItsEnd) {
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    offer(package);
    FakeAnswer held{200, package};
    held.hold = true;
    serve(held);
    updater->startUpdate();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return h.server.held() == 1; }));
    EXPECT_EQ(h.lastStatus().at("stage"), json::value("downloading"));
    updater->cancelUpdate();
    const json::object& idle = h.lastStatus();
    EXPECT_EQ(idle.at("stage"), json::value("idle"));
    EXPECT_EQ(idle.at("progress").to_number<double>(), 0);
    EXPECT_EQ(idle.at("isUpdating"), json::value(false));
    EXPECT_FALSE(idle.contains("error"));
    const auto published = h.statuses.size();
    h.server.releaseAll();
    test::runMainLoopFor(200ms);
    EXPECT_EQ(h.statuses.size(), published);
    EXPECT_TRUE(h.temporaryEntries().empty());
    updater->cancelUpdate();  // no longer updating: nothing
    EXPECT_EQ(h.statuses.size(), published);

    // A new install starts over and completes.
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    EXPECT_EQ(h.lastStatus().at("stage"), json::value("restarting"));
}

TEST_F(InPlaceInstallation, RefusedBeforeDownloadingWhenTheApplicationFolderIsNotWritable) {
    h.bundleOverride = h.folder.path() / "no such folder" / "Dozorurevav ZEL.app";
    offer(test::makeZip(test::bundleEntries("New.app", "1.3.0")));
    updater->startUpdate();
    expectError("Nu aveți permisiuni de scriere în folderul aplicației (" + (h.folder.path() / "no such folder").string() +
                "). Puteți descărca manual fișierul.");
    EXPECT_EQ(h.server.requests().size(), 1u);  // only the manifest
}

TEST_F(InPlaceInstallation, WithoutAnOfferInstallOnlyPublishes) {
    h.server.answer({204});
    updater = h.make(h.configuration({{"signingKey", signer.publicKeyBase64()}}));
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    const auto published = h.statuses.size();
    updater->startUpdate();
    EXPECT_EQ(h.statuses.size(), published + 1);
    EXPECT_EQ(h.lastStatus().at("stage"), json::value("idle"));
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST(FileDigest, ComparesTheFilesSha256CaselesslyWithTheExpectedOne) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "f";
    std::ofstream(file) << "abc";
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(ScheduledAppUpdater::verifyFileSHA256(file, digest));
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(ScheduledAppUpdater::verifyFileSHA256(file, upper));
    EXPECT_FALSE(ScheduledAppUpdater::verifyFileSHA256(file, std::string(64, '0')));
    EXPECT_FALSE(ScheduledAppUpdater::verifyFileSHA256(folder.path() / "missing", digest));
}

}  // namespace
}  // namespace zel
