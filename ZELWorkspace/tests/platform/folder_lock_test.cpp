/*
 * Checks FolderLock against the real file system: exclusion between processes and within one, the
 * bounded wait, the modes of what it creates, and its refusal of a lock file path that is taken by
 * something else. Each test works in a temporary folder of its own, made before it and removed
 * after it. Most attempts run through a helper that turns a thrown system error into its number,
 * so a test compares plain errno values and 0 means the lock was taken.
 */
#include "platform/folder_lock.h"

#include "support/lock_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace zel::files {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class FolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards
        // holds the real path.
        std::string pattern = (fs::temp_directory_path() / "zel-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // A lock built inside the action is released when the action returns, so a result of 0 leaves
    // nothing held. Exceptions other than system_error pass through and fail the test.
    static int errorOf(const auto& action) {
        try {
            action();
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        // lstat looks at the entry itself, so a symlink would not be mistaken for its target.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(FolderLockTest, AnotherProcessHoldingTheLockMakesTheWaitEndInATimeOut) {
    const fs::path folder = root_ / "data";
    test::LockHolder holder(folder);

    const auto started = steady_clock::now();
    EXPECT_EQ(errorOf([&] { FolderLock lock(folder, Folders::create, milliseconds(300)); }), ETIMEDOUT);
    const auto waited = steady_clock::now() - started;
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, milliseconds(2000)) << "the wait is bounded";

    // Once the other process lets go, the lock is taken at once: a wait of nothing allows a single try.
    holder.release();
    EXPECT_EQ(errorOf([&] { FolderLock lock(folder, Folders::create, milliseconds(0)); }), 0);
}

TEST_F(FolderLockTest, AWaitingCopyTakesTheLockWhenTheOtherLetsGoWithinTheBound) {
    const fs::path folder = root_ / "data";
    const fs::path mark = root_ / "mark";
    // Lets go by itself after 250 ms, writing the mark just before.
    test::LockHolder holder(folder, milliseconds(250), mark, "written while held");
    // The default wait has to outlast the holder's 250 ms.
    EXPECT_EQ(errorOf([&] { FolderLock lock(folder); }), 0);
    std::ifstream in(mark);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "written while held")
        << "the lock was taken before the other process let go";
}

TEST_F(FolderLockTest, TwoLocksOfOneProcessExcludeEachOtherToo) {
    const FolderLock first(root_);
    // Locks owned by a whole process, such as POSIX record locks, would let the second one
    // through.
    EXPECT_EQ(errorOf([&] { FolderLock second(root_, Folders::create, milliseconds(20)); }), ETIMEDOUT);
}

TEST_F(FolderLockTest, TheLockFileIsPrivateAndAMissingFolderIsMadeOnlyWhenAsked) {
    // With no umask, the modes checked below are those the lock asks for itself; a usual umask
    // could hide modes that are too wide.
    const ::mode_t previous = ::umask(0);
    const fs::path folder = root_ / "a" / "data";
    EXPECT_EQ(errorOf([&] { FolderLock lock(folder, Folders::mustExist); }), ENOENT);
    EXPECT_FALSE(fs::exists(root_ / "a"));
    { FolderLock lock(folder); }
    ::umask(previous);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / std::string(lockFileName)), 0600u);
    EXPECT_EQ(fs::file_size(folder / std::string(lockFileName)), 0u);
}

TEST_F(FolderLockTest, SomethingElseInTheLockFilesPlaceIsRefusedAndLeftAsItIs) {
    const fs::path lockFile = root_ / std::string(lockFileName);
    std::ofstream(root_ / "target") << "kept";
    fs::create_symlink(root_ / "target", lockFile);
    EXPECT_EQ(errorOf([&] { FolderLock lock(root_); }), ELOOP);
    EXPECT_TRUE(fs::is_symlink(lockFile));

    // Removes only the link, so the target can still be checked at the end.
    fs::remove(lockFile);
    fs::create_directory(lockFile);
    EXPECT_NE(errorOf([&] { FolderLock lock(root_); }), 0);
    EXPECT_TRUE(fs::is_directory(lockFile));
    std::ifstream in(root_ / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

}  // namespace
}  // namespace zel::files
