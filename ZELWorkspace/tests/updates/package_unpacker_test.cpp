// Unpacking release packages made at test time, good and hostile.

#include "tests/updates/support/update_fixtures.h"
#include "updates/package_unpacker.h"
#include "updates/update_error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>

namespace zel {
namespace {

using test::ZipEntry;
namespace fs = std::filesystem;

// A ladder of `count` links in New.app/x, each leading through the one before it and back to x by `pairs` steps
// down into x/a and up again: the last one is followed through all the others.
std::vector<ZipEntry> linkLadder(std::size_t count, std::size_t pairs) {
    std::vector<ZipEntry> entries{ZipEntry::folder("New.app/x/a/")};
    std::string steps;
    for (std::size_t i = 0; i < pairs; ++i) steps += "/a/..";
    entries.push_back(ZipEntry::link("New.app/x/l0", "." + steps));
    for (std::size_t i = 1; i < count; ++i)
        entries.push_back(ZipEntry::link("New.app/x/l" + std::to_string(i), "l" + std::to_string(i - 1) + steps));
    return entries;
}

// How many parts (between slashes) the targets of the links hold, all together.
std::size_t targetParts(const std::vector<ZipEntry>& entries) {
    std::size_t parts = 0;
    for (const auto& entry : entries) {
        if (entry.kind == ZipEntry::Kind::link) parts += 1 + std::count(entry.data.begin(), entry.data.end(), '/');
    }
    return parts;
}

UnpackLimits limitsWith(const std::function<void(UnpackLimits&)>& change) {
    UnpackLimits limits;
    change(limits);
    return limits;
}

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
        {"a link to itself", {ZipEntry::link("New.app/a", "a")}},
        {"more links in a row than the system follows", linkLadder(41, 1)},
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

// Each limit met exactly lets the package through and one less refuses it: a limit counts everything the
// package makes, folders made on the way and whole blocks included, and the work of judging its links.
TEST_F(PackageUnpacker, EachLimitCountsEverythingThePackageMakes) {
    constexpr std::uint64_t block = 4096;
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::function<void(UnpackLimits&, std::uint64_t lessBy)> limit;  // the limit that just fits, less by 0 or 1
    };
    const auto ladder = linkLadder(40, 20);
    const Case cases[] = {
        {"the folders made on the way are entries", {ZipEntry::file("New.app/a/b/c/d/x", "x")},
         [](UnpackLimits& l, std::uint64_t less) { l.maxEntries = 6 - less; }},
        {"each folder made takes a block", {ZipEntry::file("New.app/a/b/x", "x")},
         [](UnpackLimits& l, std::uint64_t less) { l.maxTotalBytes = 4 * block - less; }},
        {"a file takes its contents in whole blocks", {ZipEntry::file("New.app/x", std::string(block + 1, 'z'))},
         [](UnpackLimits& l, std::uint64_t less) { l.maxTotalBytes = 3 * block - less; }},
        {"an empty file and a link take a block each", {ZipEntry::file("New.app/e", ""), ZipEntry::link("New.app/l", "e")},
         [](UnpackLimits& l, std::uint64_t less) { l.maxTotalBytes = 3 * block - less; }},
        {"folders an entry stands under", {ZipEntry::file("New.app/a/b/x", "x")},
         [](UnpackLimits& l, std::uint64_t less) { l.maxDepth = 3 - less; }},
        {"the length of a link's target", {ZipEntry::file("New.app/b", "x"), ZipEntry::link("New.app/l", "./a/../b")},
         [](UnpackLimits& l, std::uint64_t less) { l.maxLinkTargetBytes = 8 - less; }},
        // Followed as the system follows them, the last link of the ladder goes through all forty; each target is
        // still read only once.
        {"the parts of link targets read, each target once", ladder,
         [parts = targetParts(ladder)](UnpackLimits& l, std::uint64_t less) { l.maxLinkSteps = parts - less; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::uint64_t less : {0, 1}) {
            fs::remove_all(into);
            fs::create_directories(into);
            const UnpackLimits limits = limitsWith([&](UnpackLimits& l) { c.limit(l, less); });
            if (less == 0) {
                EXPECT_NO_THROW(unpack(c.entries, limits));
            } else {
                EXPECT_THROW(unpack(c.entries, limits), UpdateError);
            }
        }
    }
    // The ladder's last link really leads through the others, back to where it stands.
    fs::remove_all(into);
    fs::create_directories(into);
    unpack(ladder);
    EXPECT_TRUE(fs::equivalent(into / "New.app/x/l39", into / "New.app/x"));
}

// 60 entries, each under 500 folders of its own: a 130 KB package that made 30,000 folders. Refused, whether by
// the depth or, with any depth allowed, by the disk its folders take; what it made stays within that bound.
TEST_F(PackageUnpacker, AFolderBombIsRefusedWithinTheBoundOfItsSize) {
    std::string chain;
    for (int level = 0; level < 499; ++level) chain += "d/";
    std::vector<ZipEntry> bomb;
    for (int entry = 0; entry < 60; ++entry) bomb.push_back(ZipEntry::file("New.app/" + std::to_string(entry) + "/" + chain + "x", "x"));
    const std::string package = test::makeZip(bomb);
    const std::uint64_t bound = unpackedBytesAllowed(package.size());
    for (const auto& limits : {UnpackLimits{}, limitsWith([&](UnpackLimits& l) {
                                   l.maxDepth = 1000;
                                   l.maxTotalBytes = bound;
                               })}) {
        fs::remove_all(into);
        fs::create_directories(into);
        std::ofstream(archive, std::ios::binary) << package;
        EXPECT_THROW(unpackPackage(archive, into, limits), UpdateError);
        std::size_t made = 0;
        for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it) ++made;
        EXPECT_LE(made * 4096, bound);
    }
}

// Links of 4 KiB targets, each through the one before (2,050 of them, an 8.4 MB package): refused by the length
// of the targets, and with any length allowed by the links followed in a row, long before the ladder's end.
TEST_F(PackageUnpacker, ALinkLadderIsRefused) {
    EXPECT_THROW(unpack(linkLadder(2050, 800)), UpdateError);
    fs::remove_all(into);
    fs::create_directories(into);
    EXPECT_THROW(unpack(linkLadder(200, 800), limitsWith([](UnpackLimits& l) { l.maxLinkTargetBytes = 8192; })),
                 UpdateError);
}

// The zip reader holds every record of the central directory in memory before the first entry: an archive of
// more records than entries allowed is refused before anything is made, and the count is of the records
// themselves, whatever the archive's end record says (here it claims one).
TEST_F(PackageUnpacker, MoreRecordsThanEntriesAreRefusedBeforeAnythingIsMade) {
    std::string package = test::makeZip({ZipEntry::file("a", "1"), ZipEntry::file("b", "2"), ZipEntry::file("c", "3")});
    const auto end = package.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    package[end + 8] = package[end + 10] = 1;  // entries on this disk, entries in all
    std::ofstream(archive, std::ios::binary) << package;
    EXPECT_THROW(unpackPackage(archive, into, limitsWith([](UnpackLimits& l) { l.maxEntries = 2; })), UpdateError);
    EXPECT_TRUE(fs::is_empty(into));
    // Within the limit, the same three are made.
    std::ofstream(archive, std::ios::binary) << test::makeZip({ZipEntry::file("a", "1"), ZipEntry::file("b", "2"),
                                                               ZipEntry::file("c", "3")});
    unpackPackage(archive, into, limitsWith([](UnpackLimits& l) { l.maxEntries = 3; }));
    EXPECT_TRUE(fs::exists(into / "c"));
}

// The records are counted across the file's reads: one whose signature the first read cuts in two counts too.
TEST_F(PackageUnpacker, ARecordCutByTheReadsIsCounted) {
    // A package with 65,534 bytes in front (as self-extracting ones have) and a stray record's signature there,
    // across the 64 KiB mark.
    std::string package(65'534, ' ');
    package += std::string("PK\x01\x02", 4);
    package += test::makeZip({ZipEntry::file("a", "1")});
    std::ofstream(archive, std::ios::binary) << package;
    EXPECT_THROW(unpackPackage(archive, into, limitsWith([](UnpackLimits& l) { l.maxEntries = 1; })), UpdateError);
    EXPECT_TRUE(fs::is_empty(into));
    unpackPackage(archive, into, limitsWith([](UnpackLimits& l) { l.maxEntries = 2; }));
    EXPECT_TRUE(fs::exists(into / "a"));
}

TEST_F(PackageUnpacker, AStopRequestEndsTheUnpacking) {
    std::stop_source stop;
    stop.request_stop();
    std::ofstream(archive, std::ios::binary) << test::makeZip(test::bundleEntries("New.app", "1.3.0"));
    EXPECT_THROW(unpackPackage(archive, into, {}, stop.get_token()), UpdateError);
}

TEST_F(PackageUnpacker, RefusesWhatIsNotAZipArchive) {
    std::ofstream(archive, std::ios::binary) << "<html>404</html>";
    EXPECT_THROW(unpackPackage(archive, into), UpdateError);
    EXPECT_THROW(unpackPackage(folder.path() / "missing.zip", into), UpdateError);
}

}  // namespace
}  // namespace zel
