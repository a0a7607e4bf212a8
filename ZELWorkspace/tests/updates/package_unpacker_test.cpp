// Unpacking release packages made at test time, good and hostile.

#include "tests/updates/support/update_fixtures.h"
#include "updates/package_unpacker.h"
#include "updates/update_error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace zel {
namespace {

using test::ZipEntry;
namespace fs = std::filesystem;

struct PackageUnpacker : ::testing::Test {
    test::TemporaryFolder folder;
    fs::path archive = folder.path() / "package.zip";
    fs::path into = folder.path() / "work" / "unpacked";

    void SetUp() override { fs::create_directories(into); }

    void unpack(const std::vector<ZipEntry>& entries, const UnpackLimits& limits = {}) {
        std::ofstream(archive, std::ios::binary) << test::makeZip(entries);
        unpackPackage(archive, into, limits);
    }
    int mode(const fs::path& path) {
        struct stat info{};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(PackageUnpacker, UnpacksFoldersFilesAndLinksInsideTheirBundle) {
    unpack({ZipEntry::folder("New.app/"),
            ZipEntry::file("New.app/Contents/MacOS/DozorurevavZEL", "#!/bin/sh\n", 04755),
            ZipEntry::file("New.app/Contents/Resources/index.html", "<html>", 0600),
            ZipEntry::link("New.app/Contents/Resources/current", "../MacOS/DozorurevavZEL"),
            // Links through links, some written before what they lead to, as frameworks hold them.
            ZipEntry::link("New.app/Contents/F/Resources", "Versions/Current/Resources"),
            ZipEntry::link("New.app/Contents/F/Versions/Current", "A"),
            ZipEntry::file("New.app/Contents/F/Versions/A/Resources/info", "framework"),
            ZipEntry::link("New.app/Contents/up", ".."),
            ZipEntry::link("New.app/Contents/info", "up/Contents/F/Resources/info"),
            ZipEntry::file("./README", "top-level file")});
    const fs::path bundle = into / "New.app";
    EXPECT_EQ(mode(bundle / "Contents/MacOS/DozorurevavZEL"), 0755);  // execute kept, set-user-id dropped
    EXPECT_EQ(mode(bundle / "Contents/Resources/index.html"), 0644);
    EXPECT_EQ(mode(bundle / "Contents/MacOS"), 0755);
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/Resources/current"), "../MacOS/DozorurevavZEL");
    std::ifstream linked(bundle / "Contents/Resources/current");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linked), {}), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_regular_file(into / "README"));
    std::ifstream framework(bundle / "Contents/info");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(framework), {}), "framework");
}

TEST_F(PackageUnpacker, RefusesEverythingThatCouldReachOutsideOrExhaustTheDisk) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        UnpackLimits limits = {};
    };
    const auto file = [](const char* name) { return ZipEntry::file(name, "x"); };
    const Case cases[] = {
        {"parent folder", {file("../evil")}},
        {"parent folder inside", {file("New.app/../../evil")}},
        {"absolute", {file("/tmp/evil")}},
        {"link out of the bundle", {ZipEntry::link("New.app/l", "../../evil")}},
        {"link out and back in", {ZipEntry::link("New.app/l", "../New.app/x")}},
        {"absolute link", {ZipEntry::link("New.app/l", "/etc/passwd")}},
        {"link at the top", {ZipEntry::link("New.app", "elsewhere")}},
        {"a chain of links that climbs out", {ZipEntry::link("New.app/d/l2", ".."), ZipEntry::link("New.app/d/l1", "l2/../../evil")}},
        {"a link made to climb out by a later one", {ZipEntry::link("New.app/d/l1", "x/../../evil"), ZipEntry::link("New.app/d/x", "..")}},
        {"links that loop", {ZipEntry::link("New.app/a", "b"), ZipEntry::link("New.app/b", "a")}},
        {"writing through a link", {ZipEntry::link("New.app/d", "sub"), file("New.app/d/evil")}},
        {"replacing a link", {ZipEntry::link("New.app/d", "sub"), file("New.app/d")}},
        {"the same file twice", {file("New.app/x"), file("New.app/x")}},
        {"a file where a folder stands", {file("New.app/x"), file("New.app/x/y")}},
        {"device", {ZipEntry::device("New.app/dev")}},
        {"more bytes than allowed", {ZipEntry::file("New.app/big", std::string(5000, 'z'))}, {4096, 100, 1024}},
        {"more bytes together", {ZipEntry::file("New.app/a", std::string(3000, 'z')), ZipEntry::file("New.app/b", std::string(3000, 'z'))}, {4096, 100, 1024}},
        {"more entries than allowed", {file("New.app/a"), file("New.app/b"), file("New.app/c")}, {4096, 2, 1024}},
        {"a name too long", {file(("New.app/" + std::string(300, 'n')).c_str())}, {4096, 100, 64}},
    };
    for (const auto& c : cases) {
        fs::remove_all(into);
        fs::create_directories(into);
        try {
            unpack(c.entries, c.limits);
            ADD_FAILURE() << c.what << ": unpacked";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.code(), UpdateError::unpackFailed) << c.what;
            EXPECT_STREQ(error.what(), "Dezarhivarea noii versiuni a eșuat.");
        }
        EXPECT_FALSE(fs::exists(folder.path() / "work" / "evil")) << c.what;
        EXPECT_FALSE(fs::exists(folder.path() / "evil")) << c.what;
        EXPECT_FALSE(fs::exists(into / "New.app" / "sub" / "evil")) << c.what;
    }
}

TEST_F(PackageUnpacker, RefusesWhatIsNotAZipArchive) {
    std::ofstream(archive, std::ios::binary) << "<html>404</html>";
    EXPECT_THROW(unpackPackage(archive, into), UpdateError);
    EXPECT_THROW(unpackPackage(folder.path() / "missing.zip", into), UpdateError);
}

}  // namespace
}  // namespace zel
