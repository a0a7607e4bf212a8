// Installing a release in place: download over HTTPS with progress, digest and signature, unpacking, the
// hand-over to the relaunch script, and every way it can end in an error.

#include "tests/support/main_loop.h"
#include "tests/updates/support/plain_http_server.h"
#include "tests/updates/support/processes.h"
#include "tests/updates/support/update_fixtures.h"
#include "updates/relaunch_script.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::appears;
using test::ends;
using test::FakeAnswer;
using test::readFile;
using test::runToEnd;
using test::startCommand;
using test::ZipEntry;
namespace fs = std::filesystem;

// Incompressible bytes, so that the package arrives in several pieces.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Whether some open file of this process holds the lock on `file` (another open file cannot take it).
bool lockHeld(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Ends what stands for the program's life: closes this process's descriptor that holds the lock on `file`.
void releaseLockOf(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == file) ::close(std::stoi(entry.path().filename()));
    }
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
        const json::value* error = h.lastStatus().if_contains("error");
        EXPECT_EQ(error ? *error : json::value(nullptr), json::value(text));
        EXPECT_TRUE(h.temporaryEntries().empty());  // neither the package nor a work folder is left
        EXPECT_TRUE(h.besideBundle().empty());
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
    ASSERT_EQ(command.size(), 7u);
    const fs::path script = command[1];
    const fs::path work = command[5];
    EXPECT_EQ(command[0], "/bin/sh");
    EXPECT_EQ(command[2], (work / "running.lock").string());
    EXPECT_TRUE(lockHeld(command[2]));  // until this process ends
    EXPECT_EQ(command[3], (work / "Dozorurevav ZEL 1.3.app").string());
    EXPECT_EQ(command[4], h.bundle().string());
    EXPECT_EQ(command[6], h.updatingLock().string());
    EXPECT_TRUE(lockHeld(command[6]));  // shared, until this process ends
    EXPECT_EQ(script, work / "relaunch.sh");
    EXPECT_EQ(work.parent_path(), h.bundle().parent_path());  // the swap renames within one folder
    EXPECT_TRUE(work.filename().string().starts_with("zel-update-"));
    EXPECT_EQ(readFile(script), relaunchScriptText());
    EXPECT_EQ(fs::status(script).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(readFile(fs::path(command[3]) / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_TRUE(h.temporaryEntries().empty());  // the package is gone
    EXPECT_EQ(h.besideBundle(), (std::vector<std::string>{work.filename()}));

    ASSERT_TRUE(test::runMainLoopUntil([&] { return h.quits == 1; }));
    // Until the program ends, nothing else starts.
    updater->startUpdate();
    updater->checkNow();
    EXPECT_EQ(h.server.requests().size(), 2u);
}

// The script itself, run against folders standing for the application's, some named with the characters a
// shell would read: it swaps the bundles, starts the new executable in its own session and removes the work
// folder.
TEST_F(InPlaceInstallation, TheRelaunchScriptSwapsTheBundlesAndStartsTheNewOne) {
    for (const std::string name : {"apps", "it's \"$HOME\" $(touch x) `x` \\ *", "two\nlines $1"}) {
        SCOPED_TRACE(name);
        const fs::path apps = h.folder.path() / name;
        const fs::path bundle = apps / "Dozorurevav ZEL.app";
        const fs::path work = apps / ("zel-update-" + name);
        fs::create_directories(bundle / "Contents");
        fs::create_directories(work);
        std::ofstream(bundle / "old-marker") << "old";
        std::ofstream(work / "relaunch.sh") << relaunchScriptText();
        std::ofstream(work / "new.zip") << test::makeZip(test::bundleEntries("New $x.app", "1.3.0"));
        unpackPackage(work / "new.zip", work);

        const auto command = relaunchCommand((work / "relaunch.sh").string(), (work / "running.lock").string(),
                                             (work / "New $x.app").string(), bundle.string(), work.string(),
                                             h.updatingLock().string());
        EXPECT_TRUE(g_spawn_check_wait_status(runToEnd(command), nullptr));
        EXPECT_EQ(readFile(bundle / "Contents/Resources/version.txt"), "1.3.0");
        EXPECT_FALSE(fs::exists(bundle / "old-marker"));
        EXPECT_FALSE(fs::exists(bundle.string() + ".zel-update-bak"));
        EXPECT_FALSE(fs::exists(work));
        EXPECT_TRUE(appears(apps / "started"));
        EXPECT_FALSE(fs::exists(h.folder.path() / "x"));
        EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    }
}

// The script starts its work only when the program's lock goes, whatever becomes of the program's process number.
TEST_F(InPlaceInstallation, TheRelaunchScriptWaitsUntilTheProgramsLockGoes) {
    const fs::path apps = h.bundle().parent_path();
    const fs::path work = apps / "zel-update-1";
    fs::create_directories(work);
    std::ofstream(h.bundle() / "old-marker") << "old";
    std::ofstream(work / "relaunch.sh") << relaunchScriptText();
    std::ofstream(work / "new.zip") << test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    unpackPackage(work / "new.zip", work);
    auto running = std::make_unique<ExitLock>(work / "running.lock");

    const GPid script = startCommand(relaunchCommand((work / "relaunch.sh").string(), (work / "running.lock").string(),
                                                     (work / "New.app").string(), h.bundle().string(), work.string(),
                                                     h.updatingLock().string()));
    EXPECT_FALSE(ends(script, 300ms));
    EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
    EXPECT_TRUE(fs::exists(work / "New.app"));

    running.reset();
    ASSERT_TRUE(ends(script));
    EXPECT_EQ(readFile(h.bundle() / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_TRUE(appears(apps / "started"));
}

// A swap that fails puts the old bundle back whole under its own name, even when what the failed move left
// cannot be removed, and starts nothing.
TEST_F(InPlaceInstallation, TheRelaunchScriptPutsTheOldBundleBackWhenTheSwapFails) {
    const fs::path apps = h.bundle().parent_path();
    const fs::path tools = h.folder.path() / "tools";
    fs::create_directories(tools);
    std::ofstream(h.bundle() / "old-marker") << "old";
    struct Case {
        const char* what;
        std::string mv;  // how the move of the new bundle fails; every other move is the real one
        std::string rm;
    };
    const std::string partial = "mkdir -p \"$3/Contents\"; : > \"$3/Contents/partial\"; exit 1;;";
    const std::string realRm = "exec /bin/rm \"$@\"\n";
    const std::string failingRm = "exit 1\n";
    const Case cases[] = {
        {"the new bundle is missing", "", realRm},
        {"a move that leaves part of the new bundle", partial, realRm},
        {"a partial bundle that cannot be removed", partial, failingRm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = apps / "zel-update-1";
        fs::remove_all(work);
        fs::create_directories(work / "New.app" / "Contents");
        std::ofstream(work / "relaunch.sh") << relaunchScriptText();
        std::ofstream(tools / "mv") << "#!/bin/sh\ncase \"$2\" in *New.app) " << c.mv << " esac\nexec /bin/mv \"$@\"\n";
        std::ofstream(tools / "rm") << "#!/bin/sh\n" << c.rm;
        fs::permissions(tools / "mv", static_cast<fs::perms>(0755));
        fs::permissions(tools / "rm", static_cast<fs::perms>(0755));
        const std::string source = c.mv.empty() ? (work / "Gone.app").string() : (work / "New.app").string();

        const int status = runToEnd(relaunchCommand((work / "relaunch.sh").string(), (work / "running.lock").string(),
                                                    source, h.bundle().string(), work.string(),
                                                    h.updatingLock().string()),
                                    tools.string() + ":/usr/bin:/bin");
        EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
        EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
        EXPECT_FALSE(fs::exists(h.bundle() / "Contents" / "partial"));
        EXPECT_FALSE(fs::exists(h.bundle().string() + ".zel-update-bak"));
        EXPECT_TRUE(fs::exists(work));  // left for a look
        EXPECT_FALSE(appears(apps / "started", 100ms));
    }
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
        {"a package that unpacks to far more than its size",
         test::makeZip({ZipEntry::file("New.app/Contents/MacOS/DozorurevavZEL", "#!/bin/sh\n", 0755),
                        ZipEntry::file("New.app/Contents/Resources/zeros", std::string(4 << 20, '\0'))}),
         std::nullopt, "Dezarhivarea noii versiuni a eșuat."},
        {"an executable reached through a chain of links that leaves the bundle",
         test::makeZip({ZipEntry::folder("New.app/Contents/MacOS/"), ZipEntry::link("New.app/Contents/up", ".."),
                        ZipEntry::link("New.app/Contents/MacOS/DozorurevavZEL", "../up/../../run")}),
         std::nullopt, "Dezarhivarea noii versiuni a eșuat."},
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

// A "cancel" or a second "install" at any stage after the download changes nothing: the one installation goes
// on to a single hand-over and a single quit.
TEST_F(InPlaceInstallation, AfterTheDownloadNeitherCancelNorASecondInstallInterferes) {
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    for (const std::string stage : {"verifying", "extracting", "restarting"}) {
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(stage + (cancel ? ": cancel, then install" : ": install"));
            h.started.clear();
            h.quits = 0;
            fs::remove_all(h.bundle().parent_path());
            fs::create_directories(h.bundle());
            offer(package);
            serve({200, package});
            const auto before = h.server.requests().size();
            h.onPublish = [&](const json::object& status) {
                if (status.at("stage") != json::value(stage)) return;
                h.onPublish = nullptr;
                if (cancel) updater->cancelUpdate();
                updater->startUpdate();
            };
            const auto from = h.statuses.size();
            updater->startUpdate();
            ASSERT_TRUE(test::runMainLoopUntil([&] { return h.quits > 0; }));
            test::runMainLoopFor(50ms);
            EXPECT_EQ(stages(from), (std::vector<std::string>{"downloading", "verifying", "extracting", "restarting"}));
            EXPECT_EQ(h.lastStatus().at("isUpdating"), json::value(true));
            EXPECT_EQ(h.server.requests().size(), before + 1);
            EXPECT_EQ(h.started.size(), 1u);
            EXPECT_EQ(h.quits, 1);
            EXPECT_EQ(h.besideBundle().size(), 1u);  // one work folder
        }
    }
    // Once handed over, nothing starts again in this run, whatever the page asks.
    const auto published = h.statuses.size();
    updater->cancelUpdate();
    updater->startUpdate();
    updater->checkNow();
    test::runMainLoopFor(50ms);
    EXPECT_EQ(h.statuses.size(), published);
    EXPECT_EQ(h.started.size(), 1u);
}

// The package is fetched over https from the release's own hosts only, however it is redirected; a redirect
// that is refused ends the download with its own answer, which is not the package.
TEST_F(InPlaceInstallation, RedirectsOfThePackageStayOnHttpsAndTheAllowedHosts) {
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    test::PlainHttpServer plain;
    plain.answer(200, package);
    test::FakeHttpsServer otherPort;
    otherPort.answer({200, package});
    const std::string port = std::to_string(h.server.port());
    const std::string digest = "Integritatea pachetului a eșuat (SHA-256 diferit de cel publicat pe server).";
    struct Case {
        const char* what;
        std::string location;  // where /pkg.zip sends the download
        bool installs;
        std::size_t realAsked;  // requests for /real.zip that reach the release's server
    };
    const Case cases[] = {
        {"same host, relative", "/real.zip", true, 1},
        {"another allowed host", "https://localhost:" + port + "/real.zip", true, 1},
        {"an allowed host on another port", "https://127.0.0.1:" + std::to_string(otherPort.port()) + "/real.zip", true, 0},
        {"a plain-http hop", plain.base() + "/real.zip", false, 0},
        {"a host not allowed", "https://workspace.test:" + port + "/real.zip", false, 0},
        {"a user name", "https://me@127.0.0.1:" + port + "/real.zip", false, 0},
        {"a redirect that never ends", "/pkg.zip", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(h.bundle().parent_path());
        fs::create_directories(h.bundle());
        offer(package, {{"allowedDownloadHosts", json::array{"127.0.0.1", "localhost"}}});
        const auto before = h.server.requests().size();
        h.server.respond([&](const test::RecordedRequest& request) {
            if (request.path == "/real.zip") return FakeAnswer{200, package};
            return FakeAnswer{302, "", {{"Location", c.location}}};
        });
        updater->startUpdate();
        ASSERT_TRUE(settleUpdate());
        if (c.installs) {
            EXPECT_EQ(h.lastStatus().at("stage"), json::value("restarting"));
        } else {
            expectError(digest);
        }
        std::size_t realAsked = 0;
        for (std::size_t i = before; i < h.server.requests().size(); ++i) realAsked += h.server.requests()[i].path == "/real.zip";
        EXPECT_EQ(realAsked, c.realAsked);
        h.started.clear();
    }
    EXPECT_TRUE(plain.paths().empty());
    EXPECT_EQ(otherPort.requests().size(), 1u);
}

// No more is taken than the release's size, and a body of another size is refused before its digest is read.
TEST_F(InPlaceInstallation, APackageOfAnotherSizeIsRefused) {
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    const std::string digest = "Integritatea pachetului a eșuat (SHA-256 diferit de cel publicat pe server).";
    struct Case {
        const char* what;
        FakeAnswer served;
    };
    const Case cases[] = {
        {"one byte more, length announced", {200, package + "x"}},
        {"one byte more, no length", {200, package + "x", {}, false, true}},
        {"much more, no length", {200, package + std::string(1 << 20, 'x'), {}, false, true}},
        {"one byte less", {200, package.substr(0, package.size() - 1)}},
        {"nothing", {200, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer(package);
        serve(c.served);
        const auto from = h.statuses.size();
        updater->startUpdate();
        ASSERT_TRUE(settleUpdate());
        expectError(digest);
        EXPECT_EQ(stages(from), (std::vector<std::string>{"downloading", "error"}));
        // Progress never passes the whole.
        for (std::size_t i = from; i < h.statuses.size(); ++i) EXPECT_LE(h.statuses[i].at("progress").to_number<double>(), 1);
    }
}

// A small file system of its own at `at` (made if missing) for the test's life, where the machine allows one.
class TmpfsMount {
public:
    TmpfsMount(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        const std::string options = size + ",mode=0700";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// Unpacking into the application's folder on a small file system that fills up: the installation ends in an
// error, the old bundle stays as it was and nothing of the attempt is left.
TEST_F(InPlaceInstallation, AFullFileSystemBesideTheBundleLeavesTheOldOneInPlace) {
    const fs::path small = h.folder.path() / "small";
    const TmpfsMount mount(small, "size=256k");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    h.bundleOverride = small / "Dozorurevav ZEL.app";
    fs::create_directories(h.bundle() / "Contents");
    std::ofstream(h.bundle() / "old-marker") << "old";
    auto entries = test::bundleEntries("New.app", "1.3.0");
    entries.push_back(ZipEntry::file("New.app/Contents/Resources/blob", noise(400 * 1024)));
    const std::string package = test::makeZip(entries);
    offer(package);
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    expectError("Dezarhivarea noii versiuni a eșuat.");
    EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
}

// A bundle that is a mount of its own could only be replaced by copying: the installation is refused before
// anything is unpacked, and the bundle stays as it was.
TEST_F(InPlaceInstallation, ABundleOnAFileSystemOfItsOwnIsNotReplaced) {
    const TmpfsMount mount(h.bundle(), "size=1m");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    fs::create_directories(h.bundle() / "Contents");
    std::ofstream(h.bundle() / "old-marker") << "old";
    const std::string package = test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    offer(package);
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    EXPECT_EQ(h.lastStatus().at("stage"), json::value("error"));
    const std::string error(h.lastStatus().at("error").as_string());
    EXPECT_NE(error.find("Cannot replace the application in place"), std::string::npos) << error;
    EXPECT_TRUE(h.temporaryEntries().empty());
    EXPECT_TRUE(h.besideBundle().empty());
    EXPECT_TRUE(h.started.empty());
    EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
}

// The whole hand-over for an application folder whose name a shell would read: the relaunch script waits for
// this process's lock, then swaps the bundles by renames and starts the new version.
TEST_F(InPlaceInstallation, TheHandOverRunsToTheNewVersionOnceTheProgramEnds) {
    h.bundleOverride = h.folder.path() / "Apps \"$HOME\" it's `x`\nnext" / "Dozorurevav ZEL.app";
    fs::create_directories(h.bundle() / "Contents");
    std::ofstream(h.bundle() / "old-marker") << "old";
    const std::string package = test::makeZip(test::bundleEntries("Dozorurevav ZEL 1.3.app", "1.3.0"));
    offer(package);
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    ASSERT_EQ(h.lastStatus().at("stage"), json::value("restarting"));
    ASSERT_EQ(h.started.size(), 1u);
    const auto& command = h.started[0];
    const fs::path work = command[5];

    const GPid script = startCommand(command);
    EXPECT_FALSE(ends(script, 300ms));  // this process still holds its lock
    EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
    releaseLockOf(command[2]);
    ASSERT_TRUE(ends(script));
    EXPECT_EQ(readFile(h.bundle() / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(appears(h.bundle().parent_path() / "started"));
    EXPECT_TRUE(h.besideBundle() == std::vector<std::string>{"started"});
}

// On a file system that can exchange two folders, the script swaps the bundles in one step with the running
// program's own tool (no folder is moved aside, so none is ever missing) and leaves only the new bundle.
TEST_F(InPlaceInstallation, TheHandOverExchangesTheBundlesInOneStep) {
    test::installExchangeTool(h.bundle());
    std::ofstream(h.bundle() / "old-marker") << "old";
    const std::string package = test::makeZip(test::bundleEntries("Dozorurevav ZEL 1.3.app", "1.3.0"));
    offer(package);
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    ASSERT_EQ(h.lastStatus().at("stage"), json::value("restarting"));
    const auto command = h.started.at(0);
    const fs::path work = command[5];

    // Every move the script makes by the shell's own command is written down.
    const fs::path tools = h.folder.path() / "tools";
    fs::create_directories(tools);
    std::ofstream(tools / "mv") << "#!/bin/sh\necho \"$@\" >> \"$ZEL_MOVES\"\nexec /bin/mv \"$@\"\n";
    fs::permissions(tools / "mv", static_cast<fs::perms>(0755));
    const fs::path moves = h.folder.path() / "moves";
    releaseLockOf(command[2]);  // the program has ended
    EXPECT_TRUE(g_spawn_check_wait_status(
        runToEnd(command, tools.string() + ":/usr/bin:/bin", {"ZEL_MOVES=" + moves.string()}), nullptr));
    EXPECT_FALSE(fs::exists(moves));
    EXPECT_EQ(readFile(h.bundle() / "Contents/Resources/version.txt"), "1.3.0");
    EXPECT_FALSE(fs::exists(h.bundle() / "old-marker"));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(appears(h.bundle().parent_path() / "started"));
    EXPECT_TRUE(h.besideBundle() == std::vector<std::string>{"started"});
}

// Packages built to fill the disk with folders, served over HTTPS to a bundle on a small file system of its own:
// refused before they take more than their bound, with nothing left and the old bundle as it was.
TEST_F(InPlaceInstallation, AFolderBombIsRefusedAndLeavesNothing) {
    const fs::path small = h.folder.path() / "small";
    const TmpfsMount mount(small, "size=64m");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    h.bundleOverride = small / "Dozorurevav ZEL.app";
    fs::create_directories(h.bundle() / "Contents");
    std::ofstream(h.bundle() / "old-marker") << "old";
    // `entries` folders, each `depth` folders deep in folders of its own that no entry names.
    const auto bomb = [](int entries, int depth) {
        auto files = test::bundleEntries("New.app", "1.3.0");
        std::string chain;
        for (int level = 1; level < depth; ++level) chain += "d/";
        for (int entry = 0; entry < entries; ++entry)
            files.push_back(ZipEntry::folder("New.app/" + std::to_string(entry) + "/" + chain));
        return test::makeZip(files);
    };
    struct Case {
        const char* what;
        std::string package;
    };
    const Case cases[] = {
        {"60 entries under 500 folders each", bomb(60, 500)},
        {"2,000 entries under 40 folders each", bomb(2000, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer(c.package);
        serve({200, c.package});
        updater->startUpdate();
        ASSERT_TRUE(settleUpdate());
        expectError("Dezarhivarea noii versiuni a eșuat.");
        EXPECT_EQ(readFile(h.bundle() / "old-marker"), "old");
    }
}

// 2,050 links with 4 KiB targets, each through the one before, served over HTTPS: refused at once, with nothing
// left.
TEST_F(InPlaceInstallation, ALinkLadderIsRefusedAndLeavesNothing) {
    auto entries = test::bundleEntries("New.app", "1.3.0");
    entries.push_back(ZipEntry::folder("New.app/x/a/"));
    std::string steps;
    for (int i = 0; i < 800; ++i) steps += "/a/..";
    entries.push_back(ZipEntry::link("New.app/x/l0", "." + steps));
    for (int i = 1; i < 2050; ++i)
        entries.push_back(ZipEntry::link("New.app/x/l" + std::to_string(i), "l" + std::to_string(i - 1) + steps));
    const std::string package = test::makeZip(entries);
    offer(package);
    serve({200, package});
    updater->startUpdate();
    ASSERT_TRUE(settleUpdate());
    expectError("Dezarhivarea noii versiuni a eșuat.");
}

// Entry names and link targets are UTF-8 whatever the locale the program runs in (LC_ALL=C included).
TEST_F(InPlaceInstallation, AUtf8NameIsInstalledWhateverTheLocale) {
    auto entries = test::bundleEntries("Dozorurevav ZEL 1.3.app", "1.3.0");
    entries.push_back(ZipEntry::file("Dozorurevav ZEL 1.3.app/Contents/Resources/Îmbunătățiri.txt", "note"));
    entries.push_back(ZipEntry::link("Dozorurevav ZEL 1.3.app/Contents/Resources/Știri", "Îmbunătățiri.txt"));
    const std::string package = test::makeZip(entries);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        offer(package);
        serve({200, package});
        updater->startUpdate();
        const bool settled = settleUpdate();
        std::setlocale(LC_ALL, previous.c_str());
        ASSERT_TRUE(settled);
        ASSERT_EQ(h.lastStatus().at("stage"), json::value("restarting")) << json::serialize(h.lastStatus()).value_or("");
        const fs::path resources = fs::path(h.started.back().at(3)) / "Contents/Resources";
        EXPECT_EQ(readFile(resources / "Îmbunătățiri.txt"), "note");
        EXPECT_EQ(fs::read_symlink(resources / "Știri"), "Îmbunătățiri.txt");
    }
}

// An updater that ends (the program quits) while it unpacks stops the unpacking and removes what it made.
TEST_F(InPlaceInstallation, AnUpdaterEndedWhileItUnpacksLeavesNothing) {
    auto entries = test::bundleEntries("New.app", "1.3.0");
    for (int i = 0; i < 200; ++i)
        entries.push_back(ZipEntry::file("New.app/Contents/Resources/part" + std::to_string(i), noise(4096)));
    const std::string package = test::makeZip(entries);
    offer(package);
    serve({200, package});
    bool extracting = false;
    h.onPublish = [&](const json::object& status) { extracting = extracting || status.at("stage") == json::value("extracting"); };
    updater->startUpdate();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return extracting; }));
    updater.reset();
    EXPECT_TRUE(h.temporaryEntries().empty());
    EXPECT_TRUE(h.besideBundle().empty());
    EXPECT_TRUE(h.started.empty());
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
