#include "platform/user_defaults.h"

#include "platform/file_reader.h"
#include "platform/file_writer.h"

#include <gtest/gtest.h>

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

TEST_F(UserDefaultsTest, AnUnusableFileReadsAsEmptyAndIsKeptUntilASet) {
    for (const std::string bytes : {"not json", "[1,2]", "\"text\"", "{\"a\":"}) {
        SCOPED_TRACE(bytes);
        files::writeAtomically(file_, bytes);
        {
            FileUserDefaults defaults(file_);
            EXPECT_FALSE(defaults.get("a"));
            EXPECT_TRUE(defaults.remove("a"));
        }
        EXPECT_EQ(onDisk(), bytes);

        FileUserDefaults defaults(file_);
        EXPECT_TRUE(defaults.set("a", 1));
        EXPECT_EQ(FileUserDefaults(file_).get("a"), json::value(1));
    }

    // A folder in the file's place reads as empty too.
    fs::remove(file_);
    fs::create_directory(file_);
    FileUserDefaults defaults(file_);
    EXPECT_FALSE(defaults.get("a"));
}

}  // namespace
}  // namespace zel
