// What an update cut short leaves behind goes at the next start: only the updater's own names, and only when
// no copy of the program is updating.

#include "tests/updates/support/processes.h"
#include "tests/updates/support/update_fixtures.h"
#include "platform/exit_lock.h"
#include "updates/package_unpacker.h"
#include "updates/update_leftovers.h"
#include "updates/update_names.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

struct UpdateLeftovers : ::testing::Test {
    test::TemporaryFolder folder;
    fs::path apps = folder.path() / "apps";
    fs::path bundle = apps / "Dozorurevav ZEL.app";
    fs::path temporary = folder.path() / "tmp";
    fs::path updating = folder.path() / "run" / "zel-updating.lock";

    void SetUp() override {
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "marker") << "running";
        fs::create_directories(temporary);
        fs::create_directories(updating.parent_path());
    }
    std::size_t nextStart() { return removeUpdateLeftovers(bundle, temporary, updating); }
};

// Killed while it unpacks, the updater leaves its package and a half-filled work folder beside the bundle.
// While it lives (it holds the updating lock) a start of another copy leaves them; after it, they go.
TEST_F(UpdateLeftovers, AKilledUnpackLeavesNothingAfterTheNextStart) {
    const fs::path package = temporary / newPackageName();
    const fs::path work = apps / newWorkFolderName();
    auto entries = test::bundleEntries("New.app", "1.3.0");
    std::mt19937 random(3);
    for (int part = 0; part < 40; ++part) {
        std::string bytes(32 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        entries.push_back(ZipEntry::file("New.app/Contents/Resources/part" + std::to_string(part), bytes));
    }
    const std::string zip = test::makeZip(entries);
    std::ofstream(package, std::ios::binary) << zip;
    fs::create_directory(work);
    // The package reaches the unpacking through a pipe, half of it, so that the kill comes mid-way.
    const fs::path feed = folder.path() / "feed";
    ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);

    const pid_t updater = ::fork();
    ASSERT_GE(updater, 0);
    if (updater == 0) {
        try {
            const ExitLock updatingNow(updating, ExitLock::Kind::shared);
            unpackPackage(feed, work);
        } catch (...) {
        }
        ::_exit(0);
    }
    {
        std::ofstream writer(feed, std::ios::binary);  // opens once the updater reads, its lock taken
        writer.write(zip.data(), static_cast<std::streamsize>(zip.size() / 2));
        writer.flush();
        ASSERT_TRUE(test::appears(work / "New.app" / "Contents/MacOS/DozorurevavZEL"));
        EXPECT_EQ(nextStart(), 0u);
        EXPECT_TRUE(fs::exists(package));
        EXPECT_TRUE(fs::exists(work));
        ::kill(updater, SIGKILL);
        int status = 0;
        ::waitpid(updater, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_FALSE(fs::exists(work / "New.app/Contents/Resources/part39"));  // it was killed mid-way

    EXPECT_EQ(nextStart(), 2u);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(test::readFile(bundle / "Contents" / "marker"), "running");
}

TEST_F(UpdateLeftovers, OnlyTheUpdatersOwnNamesGo) {
    const auto folderWithFile = [](const fs::path& path) {
        fs::create_directories(path);
        std::ofstream(path / "inside") << "x";
    };
    // The updater's leftovers.
    const fs::path package = temporary / newPackageName();
    std::ofstream(package) << "zip";
    const fs::path work = apps / newWorkFolderName();
    folderWithFile(work / "New.app");
    const fs::path earlierWork = temporary / newWorkFolderName();
    folderWithFile(earlierWork);
    const fs::path backup = backupOf(bundle);
    folderWithFile(backup);

    // Everything else.
    std::vector<fs::path> kept;
    const auto keep = [&](const fs::path& path) {
        kept.push_back(path);
        return path;
    };
    std::ofstream(keep(temporary / "zel-pkg-notes.zip")) << "x";
    std::string lower = newPackageName();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::ofstream(keep(temporary / lower)) << "x";
    folderWithFile(keep(temporary / newPackageName()));  // a folder by a package's name
    std::ofstream(keep(apps / newWorkFolderName())) << "x";  // a file by a work folder's name
    folderWithFile(keep(apps / "zel-update-notes"));
    folderWithFile(keep(apps / "Other.app.zel-update-bak"));
    const fs::path elsewhere = folder.path() / "elsewhere";
    folderWithFile(elsewhere);
    fs::create_directory_symlink(elsewhere, keep(apps / newWorkFolderName()));
    const fs::path someoneElses = keep(apps / newWorkFolderName());
    folderWithFile(someoneElses);
    const bool chowned = ::chown(someoneElses.c_str(), 4242, 4242) == 0;  // only where this test may

    EXPECT_EQ(nextStart(), chowned ? 4u : 5u);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(earlierWork));
    EXPECT_FALSE(fs::exists(backup));
    for (const auto& path : kept) {
        if (path == someoneElses && !chowned) continue;
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(fs::exists(elsewhere / "inside"));
    EXPECT_EQ(test::readFile(bundle / "Contents" / "marker"), "running");
    EXPECT_EQ(nextStart(), 0u);
}

// While any copy updates (its relaunch script included), nothing is taken for a leftover; a backup goes only
// beside a bundle that stands.
TEST_F(UpdateLeftovers, NothingGoesWhileACopyIsUpdating) {
    const fs::path package = temporary / newPackageName();
    std::ofstream(package) << "zip";
    {
        const ExitLock anotherCopy(updating, ExitLock::Kind::shared);
        EXPECT_EQ(nextStart(), 0u);
        EXPECT_TRUE(fs::exists(package));
    }
    EXPECT_EQ(nextStart(), 1u);

    fs::create_directories(backupOf(bundle));
    fs::remove_all(bundle);
    EXPECT_EQ(nextStart(), 0u);
    EXPECT_TRUE(fs::exists(backupOf(bundle)));
}

}  // namespace
}  // namespace zel
