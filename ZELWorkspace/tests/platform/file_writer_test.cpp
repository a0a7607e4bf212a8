#include "platform/file_reader.h"
#include "platform/file_writer.h"

#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::files {
namespace {

namespace fs = std::filesystem;

// CI runs as root, so failures are made by the shape of the tree (a file where a folder must be, a folder
// where a file must be) or by a file size limit, never by permissions.
class FileWriterTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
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
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

TEST_F(FileWriterTest, CreatesMissingFoldersAndTheFilePrivateWhateverTheUmask) {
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
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeAtomically(root_ / "large", large);
    const auto back = read(root_ / "large");
    ASSERT_EQ(back.status, ReadResult::Status::ok);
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
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "plain" / "sub" / "data.json", "new"); }), ENOTDIR);
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "plain" / "data.json", "new"); }), ENOTDIR);
    EXPECT_EQ(contentOf(root_ / "plain"), "plain file");
}

TEST_F(FileWriterTest, AWriteCutShortLeavesTheOldFileByteForByte) {
    const fs::path file = root_ / "register.json";
    const std::string old = "{\"old\":\"" + std::string(500, 'x') + "\"}";
    put(file, old);

    // A disk that fills up part-way: first a short write, then EFBIG.
    int error = 0;
    {
        const test::FileSizeLimit full(1000);
        error = errorOf([&] { writeAtomically(file, std::string(5000, 'n')); });
    }

    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contentOf(file), old);
    EXPECT_EQ(namesIn(root_), std::set<std::string>{"register.json"});
}

TEST_F(FileWriterTest, MustExistCreatesNoFolder) {
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "missing" / "profile.json", "{}", Folders::mustExist); }), ENOENT);
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// What a read gave, carried back from the process that made it.
struct ReadOutcome {
    bool finished = false;  // false: killed by the time limit or the memory limit
    ReadResult::Status status = ReadResult::Status::missing;
    int error = 0;
    std::size_t size = 0;
    char head[16] = {};
};

// Reads in a child process with a time limit and a memory limit, so that a read that blocks or grows without
// end fails the test instead of hanging it or exhausting the machine.
ReadOutcome readWithinLimits(const fs::path& path) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(10);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer reserves far more address space than the limit for its shadow
        const rlimit memory{1ul << 30, 1ul << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        ReadOutcome outcome;
        try {
            const ReadResult result = read(path);
            outcome.finished = true;
            outcome.status = result.status;
            outcome.error = result.error.value();
            outcome.size = result.bytes.size();
            std::memcpy(outcome.head, result.bytes.data(), std::min(result.bytes.size(), sizeof outcome.head));
        } catch (...) {
        }
        [[maybe_unused]] auto written = ::write(channel[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(channel[1]);
    ReadOutcome outcome;
    if (child < 0 || ::read(channel[0], &outcome, sizeof outcome) != sizeof outcome) outcome = {};
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return outcome;
}

TEST_F(FileWriterTest, ReadTellsMissingFromUnreadable) {
    put(root_ / "file", "bytes");
    put(root_ / "plain", "");
    fs::create_directory(root_ / "folder");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root_ / "zeros");
    fs::create_symlink(root_ / "fifo", root_ / "link-to-fifo");
    // Sparse files: sizes without the bytes.
    put(root_ / "at-cap", "{");
    ASSERT_EQ(::truncate((root_ / "at-cap").c_str(), maxReadBytes), 0);
    put(root_ / "over-cap", "{");
    ASSERT_EQ(::truncate((root_ / "over-cap").c_str(), maxReadBytes + 1), 0);
    struct Case {
        const char* name;
        ReadResult::Status status;
        int error;
        std::size_t size;
        const char* head;
    };
    const Case cases[] = {
        {"file", ReadResult::Status::ok, 0, 5, "bytes"},
        {"absent", ReadResult::Status::missing, 0, 0, ""},
        {"folder", ReadResult::Status::unreadable, EISDIR, 0, ""},
        {"plain/child", ReadResult::Status::unreadable, ENOTDIR, 0, ""},
        {"fifo", ReadResult::Status::unreadable, EINVAL, 0, ""},
        {"link-to-fifo", ReadResult::Status::unreadable, EINVAL, 0, ""},
        {"zeros", ReadResult::Status::unreadable, EINVAL, 0, ""},
        {"at-cap", ReadResult::Status::ok, 0, static_cast<std::size_t>(maxReadBytes), "{"},
        {"over-cap", ReadResult::Status::unreadable, EFBIG, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome result = readWithinLimits(root_ / c.name);
        ASSERT_TRUE(result.finished) << "the read did not end within its limits";
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.size, c.size);
        // The first bytes read (a sparse file's tail is zeros).
        EXPECT_EQ(std::string(result.head, std::min(result.size, std::strlen(c.head))), c.head);
    }
}

TEST_F(FileWriterTest, NamesUpToTheFileSystemsLimitAreWritten) {
    // The temporary file's name must not grow with the file's: 255 bytes is the limit of the name itself.
    for (const std::size_t length : {1u, 200u, 233u, 234u, 254u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path folder = root_ / ("n" + std::to_string(length));
        const std::string name = std::string(length - 1, 'a') + "b";
        writeAtomically(folder / name, "first");
        writeAtomically(folder / name, "second");
        EXPECT_EQ(contentOf(folder / name), "second");
        EXPECT_EQ(namesIn(folder), std::set<std::string>{name});
    }
    // Two-byte letters up to exactly 255 bytes.
    std::string letters;
    for (int i = 0; i < 127; ++i) letters += "ș";
    letters += "x";
    ASSERT_EQ(letters.size(), 255u);
    writeAtomically(root_ / "utf8" / letters, "ș");
    EXPECT_EQ(contentOf(root_ / "utf8" / letters), "ș");

    // One byte over the file system's limit fails as the file system says, and leaves nothing behind.
    EXPECT_EQ(errorOf([&] { writeAtomically(root_ / "long" / std::string(256, 'a'), "x"); }), ENAMETOOLONG);
    EXPECT_EQ(namesIn(root_ / "long"), std::set<std::string>{});
}

TEST_F(FileWriterTest, ACheckedReplacementIsPutInPlaceOnlyWhenCommitted) {
    const fs::path file = root_ / "export.pdf";
    put(file, "the user's file");
    {
        Replacement replacement(file, Folders::mustExist);
        replacement.write("new ");
        replacement.write("content");
        replacement.flush();
        EXPECT_EQ(contentOf(replacement.temporaryPath()), "new content");
        EXPECT_EQ(modeOf(replacement.temporaryPath()), 0600u);
        EXPECT_EQ(contentOf(file), "the user's file");
        // Dropped without commit: a check of the copy failed.
    }
    EXPECT_EQ(contentOf(file), "the user's file");
    EXPECT_EQ(namesIn(root_), std::set<std::string>{"export.pdf"});

    Replacement replacement(file, Folders::mustExist);
    replacement.write("new content");
    replacement.commit();
    EXPECT_EQ(contentOf(file), "new content");
    EXPECT_EQ(namesIn(root_), std::set<std::string>{"export.pdf"});
}

TEST_F(FileWriterTest, LeftoversOfAnEndedRunAreRemovedAndNothingElse) {
    // A run that ends in the middle of a write leaves its temporary file beside the register.
    put(root_ / "register.json", "{\"kept\":true}");
    const pid_t child = ::fork();
    if (child == 0) {
        Replacement replacement(root_ / "register.json");
        replacement.write(std::string(1000, 'p'));
        ::_exit(0);  // no destructor runs, as when the process is killed
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    std::set<std::string> afterCrash = namesIn(root_);
    ASSERT_EQ(afterCrash.size(), 2u);
    afterCrash.erase("register.json");
    EXPECT_TRUE(isTemporaryName(*afterCrash.begin())) << *afterCrash.begin();

    // This writer's fixed-length names, and the older writer's form for the folder's own files only; names
    // that only look alike are a user's files.
    const std::vector<std::string> ownNames{"register.json", "a"};
    const std::set<std::string> leftovers{".register.json.0123456789abcdef.tmp", ".zel-0123456789abcdef.tmp",
                                          ".a.0000000000000000.tmp"};
    const std::set<std::string> others{
        "register.json",
        ".zel-0123456789ABCDEF.tmp",              // not the writer's digits
        ".zel-0123456789abcde.tmp",               // one digit short
        ".zel-0123456789abcdef0.tmp",             // one digit more
        ".zel-notes.0123456789abcdef.tmp",        // the prefix, but not the fixed length
        ".register.json.0123456789abcdef.bak",    // not a temporary file
        "zel-0123456789abcdef.tmp",               // not hidden
        "..0123456789abcdef.tmp",                 // no file name
        ".register.json0123456789abcdef.tmp",     // no separator
        ".notes.txt.0123456789abcdef.tmp",        // the older form, for a file that is not the program's
        ".Register.json.0123456789abcdef.tmp",    // nor is this one
        ".register.json.bak.0123456789abcdef.tmp",
    };
    for (const auto& name : leftovers) put(root_ / name, "partial");
    for (const auto& name : others) {
        if (name != "register.json") put(root_ / name, "other");
    }
    // A folder and a link under a leftover's name are not the writer's; the link's target stays too.
    fs::create_directory(root_ / ".zel-aaaaaaaaaaaaaaaa.tmp");
    put(root_ / "target", "target");
    fs::create_symlink(root_ / "target", root_ / ".zel-bbbbbbbbbbbbbbbb.tmp");

    // Without the folder's own names, only this writer's names are taken.
    EXPECT_FALSE(isTemporaryName(".register.json.0123456789abcdef.tmp"));
    EXPECT_TRUE(isTemporaryName(".zel-0123456789abcdef.tmp"));

    EXPECT_EQ(removeLeftoverTemporaryFiles(root_, ownNames), 4);
    std::set<std::string> expected = others;
    expected.insert({".zel-aaaaaaaaaaaaaaaa.tmp", ".zel-bbbbbbbbbbbbbbbb.tmp", "target"});
    EXPECT_EQ(namesIn(root_), expected);
    EXPECT_EQ(contentOf(root_ / "register.json"), "{\"kept\":true}");
    EXPECT_EQ(contentOf(root_ / "target"), "target");
    EXPECT_EQ(removeLeftoverTemporaryFiles(root_ / "absent"), 0);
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
