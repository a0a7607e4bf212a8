#include "platform/user_defaults.h"

#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "support/lock_holder.h"
#include "support/processor_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>

namespace zel {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        file_ = root_ / "ro.zel.workspace" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string onDisk() const {
        const auto stored = files::read(file_);
        return stored.status == files::ReadResult::Status::ok ? stored.bytes : "<not readable>";
    }

    fs::path root_;
    fs::path file_;
};

TEST_F(UserDefaultsTest, ValuesOutliveTheInstance) {
    {
        FileUserDefaults defaults(file_);
        EXPECT_FALSE(defaults.get("appearance"));
        EXPECT_TRUE(defaults.set("appearance", "dark"));
        EXPECT_TRUE(defaults.set("lastCheck", 1.5));
        EXPECT_TRUE(defaults.set("skipped", json::array{"1.2.0"}));
        EXPECT_TRUE(defaults.remove("lastCheck"));
        EXPECT_TRUE(defaults.remove("neverSet"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.get("appearance"), json::value("dark"));
    EXPECT_EQ(reread.get("skipped"), json::value(json::array{"1.2.0"}));
    EXPECT_FALSE(reread.get("lastCheck"));
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheOldValue) {
    FileUserDefaults defaults(file_);
    ASSERT_TRUE(defaults.set("appearance", "light"));
    const std::string before = onDisk();

    // A value that cannot be written (a non-finite number) changes nothing, in memory or on disk.
    EXPECT_FALSE(defaults.set("appearance", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(defaults.get("appearance"), json::value("light"));
    EXPECT_EQ(onDisk(), before);

    // A folder where the file must be: the write fails and the copy in memory stays as it was.
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_FALSE(defaults.set("appearance", "dark"));
    EXPECT_EQ(defaults.get("appearance"), json::value("light"));
    EXPECT_FALSE(defaults.remove("appearance"));
    EXPECT_EQ(defaults.get("appearance"), json::value("light"));
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptByteForByteAndNamedOnStandardError) {
    // Cut short, not an object, not JSON: what it held (the updater's state, the appearance) is never lost.
    for (const std::string bytes : {"not json", "[1,2]", "\"text\"", "{\"a\":", "{\"skipped\":\"1.2"}) {
        SCOPED_TRACE(bytes);
        files::writeAtomically(file_, bytes);
        FileUserDefaults defaults(file_);
        EXPECT_FALSE(defaults.get("a"));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(defaults.set("a", 1));
        EXPECT_FALSE(defaults.remove("a"));
        const std::string lines = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(onDisk(), bytes);
        EXPECT_FALSE(defaults.get("a"));
        // One line for each refused change, naming the file.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
        EXPECT_NE(lines.find(file_.string()), std::string::npos) << lines;
    }

    // Once the file reads again, changes are made to what it holds.
    files::writeAtomically(file_, "{\"kept\":true}");
    FileUserDefaults defaults(file_);
    EXPECT_TRUE(defaults.set("a", 1));
    EXPECT_EQ(FileUserDefaults(file_).get("kept"), json::value(true));
    EXPECT_EQ(FileUserDefaults(file_).get("a"), json::value(1));
}

TEST_F(UserDefaultsTest, AChangeKeepsWhatAnotherCopyStoredMeanwhile) {
    FileUserDefaults first(file_);
    FileUserDefaults second(file_);  // another copy of the program, started at the same time
    ASSERT_TRUE(first.set("workspaceAppearance", json::object{{"theme", "light"}}));
    ASSERT_TRUE(second.set("zel.updates.v1.key", json::object{{"lastSuccess", 7}}));
    ASSERT_TRUE(first.remove("neverSet"));

    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.get("workspaceAppearance"), json::value(json::object{{"theme", "light"}}));
    EXPECT_EQ(reread.get("zel.updates.v1.key"), json::value(json::object{{"lastSuccess", 7}}));
    // Each copy sees what it read at its last change.
    EXPECT_EQ(second.get("workspaceAppearance"), json::value(json::object{{"theme", "light"}}));
    EXPECT_EQ(first.get("zel.updates.v1.key"), json::value(json::object{{"lastSuccess", 7}}));
}

TEST_F(UserDefaultsTest, AChangeWhileAnotherCopyKeepsTheFolderLockedIsRefusedAfterABoundedWait) {
    FileUserDefaults defaults(file_);
    ASSERT_TRUE(defaults.set("appearance", "light"));
    const std::string before = onDisk();

    test::LockHolder otherCopy(file_.parent_path());
    const auto started = std::chrono::steady_clock::now();
    const auto processorBefore = test::threadProcessorTime();
    EXPECT_FALSE(defaults.set("appearance", "dark"));
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto processorAfter = test::threadProcessorTime();
    EXPECT_GE(waited, files::lockWait);
    // Bounded: what it waited for beyond the lock is small (its own work and a busy machine's delays left out).
    const auto ownWork = (processorAfter.running - processorBefore.running) +
                         (processorAfter.waitingForProcessor - processorBefore.waitingForProcessor);
    EXPECT_LT(waited - ownWork, files::lockWait + std::chrono::seconds(2));
    EXPECT_EQ(onDisk(), before);
    EXPECT_EQ(defaults.get("appearance"), json::value("light"));

    otherCopy.release();
    EXPECT_TRUE(defaults.set("appearance", "dark"));
}

}  // namespace
}  // namespace zel
