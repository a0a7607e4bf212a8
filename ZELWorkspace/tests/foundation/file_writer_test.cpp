/*
 * Exercises the file writer, reader and fresh-folder call on a real file system. Each test gets
 * its own temporary folder in root_, acts inside it, then looks at file bytes, permission bits and
 * folder listings, so a leftover temporary file shows up as an extra name. Expected failures are
 * compared as errno values through errorOf. The umask and the file size limit belong to the whole
 * process, so tests that change them put them back.
 */
#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace zel::files {
namespace {

namespace fs = std::filesystem;

// CI runs as root, so failures are made by the shape of the tree (a file where a folder must be, a folder
// where a file must be) or by a file size limit, never by permissions.
class FileWriterTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so it needs a mutable string, and root_ can only
        // be taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "zel-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type bits, so a regular file and a folder can both be compared
        // with plain modes such as 0600 and 0700.
        return info.st_mode & 07777;
    }
    static std::string contentOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::set<std::string> namesIn(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
    // Gives the errno value carried by a std::system_error, or 0 when the action succeeds.
    // Exceptions of other types pass through and fail the test.
    static int errorOf(const auto& action) {
        try {
            action();
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    }

    fs::path root_;
};

// Sets the umask for one scope.
struct ScopedUmask {
    // umask can only be read by setting it, so the old value is what the setting call returns.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

TEST_F(FileWriterTest, CreatesMissingFoldersAndTheFilePrivateWhateverTheUmask) {
    // Mask 0 would expose folders made with loose default modes, while 022 and 077 strip bits. The
    // folder names use the decimal value: 022 becomes "u18".
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        const fs::path top = root_ / ("u" + std::to_string(mask));
        const fs::path file = top / "inner" / "data.json";
        writeAtomically(file, "{\"a\":1}");
        EXPECT_EQ(contentOf(file), "{\"a\":1}");
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(top), 0700u);
        EXPECT_EQ(modeOf(top / "inner"), 0700u);
        EXPECT_EQ(namesIn(top / "inner"), std::set<std::string>{"data.json"});
    }
}

TEST_F(FileWriterTest, ExistingFoldersKeepTheirMode) {
    ScopedUmask umask(0);
    ASSERT_EQ(::mkdir((root_ / "shared").c_str(), 0755), 0);
    writeAtomically(root_ / "shared" / "new" / "file", "x");
    EXPECT_EQ(modeOf(root_ / "shared"), 0755u);
    EXPECT_EQ(modeOf(root_ / "shared" / "new"), 0700u);
}

TEST_F(FileWriterTest, ReplacesAnExistingFileWhole) {
    const fs::path file = root_ / "register.json";
    // The old content is longer than the new and the old mode is looser, so a leftover tail or an
    // inherited 0644 would be noticed.
    put(file, std::string(4096, 'o'));
    ::chmod(file.c_str(), 0644);
    writeAtomically(file, "new", Folders::mustExist);
    EXPECT_EQ(contentOf(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(namesIn(root_), std::set<std::string>{"register.json"});
}

TEST_F(FileWriterTest, EmptyAndLargeFilesRoundTrip) {
    writeAtomically(root_ / "empty", "");
    const auto empty = read(root_ / "empty");
    EXPECT_EQ(empty.status, ReadResult::Status::ok);
    EXPECT_EQ(empty.bytes, "");

    std::string large(25 * 1024 * 1024, '\0');
    // The multiplier spreads the index over the bytes, so a lost or swapped block changes the
    // content.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeAtomically(root_ / "large", large);
    const auto back = read(root_ / "large");
    ASSERT_EQ(back.status, ReadResult::Status::ok);
    // Compared inside EXPECT_TRUE so that a failure does not print 25 MiB twice.
    EXPECT_TRUE(back.bytes == large);
}

TEST_F(FileWriterTest, AFailedWriteLeavesTheOldStateAndNoTemporaryFile) {
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directory(root_ / "taken");
    put(root_ / "taken" / "inside", "kept");
    put(root_ / "sibling.json", "old sibling");
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "taken", "new"); }), EISDIR);
    EXPECT_EQ(contentOf(root_ / "taken" / "inside"), "kept");
    EXPECT_EQ(namesIn(root_), (std::set<std::string>{"taken", "sibling.json"}));

    // A file stands where a folder must be.
    put(root_ / "plain", "plain file");
    // Two depths: first a folder would have to be created below the plain file, then the plain
    // file is itself the parent.
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "plain" / "sub" / "data.json", "new"); }), ENOTDIR);
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "plain" / "data.json", "new"); }), ENOTDIR);
    EXPECT_EQ(contentOf(root_ / "plain"), "plain file");
}

TEST_F(FileWriterTest, AWriteCutShortLeavesTheOldFileByteForByte) {
    const fs::path file = root_ / "register.json";
    const std::string old = "{\"old\":\"" + std::string(500, 'x') + "\"}";
    put(file, old);

    // The file size limit makes write() stop part-way (first a short write, then EFBIG).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // The limit lies between the two sizes: the old file has 510 bytes and fits, the new 5000
    // bytes are cut at 1000. Only the soft limit is lowered, so it can be raised again.
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The error is kept and checked later, so that the limit and the signal are restored before
    // any expectation can print or return.
    const int error = errorOf([&] { writeAtomically(file, std::string(5000, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contentOf(file), old);
    EXPECT_EQ(namesIn(root_), std::set<std::string>{"register.json"});
}

TEST_F(FileWriterTest, MustExistCreatesNoFolder) {
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "missing" / "profile.json", "{}", Folders::mustExist); }), ENOENT);
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(FileWriterTest, ReadTellsMissingFromUnreadable) {
    put(root_ / "file", "bytes");
    put(root_ / "plain", "");
    fs::create_directory(root_ / "folder");
    struct Case {
        const char* name;
        ReadResult::Status status;
        int error;
        const char* bytes;
    };
    // An absent name is an ordinary answer with no error, but a path that runs through a plain
    // file counts as unreadable, although nothing exists there either.
    const Case cases[] = {
        {"file", ReadResult::Status::ok, 0, "bytes"},
        {"absent", ReadResult::Status::missing, 0, ""},
        {"folder", ReadResult::Status::unreadable, EISDIR, ""},
        {"plain/child", ReadResult::Status::unreadable, ENOTDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = read(root_ / c.name);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error.value(), c.error);
        EXPECT_EQ(result.bytes, c.bytes);
    }
}

TEST_F(FileWriterTest, FreshFolderIsPrivateAndNeverReused) {
    ScopedUmask umask(0);
    const fs::path folder = root_ / "ZEL-Legal-1";
    createFreshFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(errorOf([&] { createFreshFolder(folder); }), EEXIST);
}

}  // namespace
}  // namespace zel::files
