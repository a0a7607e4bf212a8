// The legal documents' file store on real files: staging, discarding, resolving and exporting.

#include "legal_documents_test_support.h"

#include "common/hex_digest.h"

#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zel::LegalDocuments {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using test::object;

// The same bytes are staged under .pdf and .docx names and accepted under both, so these tests
// depend on a file's name and size, not on its content matching its type.
constexpr std::string_view kContent = "%PDF-1.7 contract body";

// Every test works in a temporary folder of its own, holding both the user's files and the store's
// root. Nothing is shared between tests, so they can run in any order or side by side.
class LegalDocumentsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a modifiable
        // buffer and the pattern must end in them. The finished name is read back from the same
        // string.
        std::string pattern = (fs::temp_directory_path() / "zel-legal-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The root is only named here, not created. Tests of refused staging check that it still
        // does not exist, so creating it in SetUp would break them.
        root_ = folder_ / "data" / std::string(filesFolderName);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, std::string_view bytes = kContent) const
    {
        fs::path file = folder_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are in the file before the path is handed out. An existing file of that name
        // is emptied first.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

    // A file of `size` zero bytes, made without writing them.
    fs::path sized(const std::string& name, off_t size) const
    {
        fs::path file = write(name, "");
        // truncate also lengthens a file, and the added range reads as zero bytes. That is why the
        // digest of a sized file can be compared with that of a string of '\0'.
        EXPECT_EQ(::truncate(file.c_str(), size), 0);
        return file;
    }

    static std::string contents(const fs::path& file)
    {
        // A file that cannot be opened reads as an empty string, so comparing with non-empty
        // content also proves that the file exists.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static unsigned mode(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type and the special bits, leaving the nine permission bits to
        // compare with values such as 0600.
        return info.st_mode & 0777;
    }

    // The store after "add" of a real staged file, with the file in place.
    json::object storeWith(const Staged& file) const
    {
        // The row is written by the register's own "add" rather than by hand, so the tests of
        // resolving and cleaning up read the same fields that a real change stores.
        json::object store = initial();
        apply(store,
              {.action = "add",
               .payload = object(R"({"section": "permits", "type": "Aviz / acord", "status": "signed",
                                     "project": "Vila Nord", "title": "Aviz"})"),
               .actor = "corvela",
               .name = "Corina Vela",
               .context = test::context()},
              file);
        return store;
    }

    fs::path folder_;
    fs::path root_;
};

TEST_F(LegalDocumentsFiles, StageCopiesLocksDownAndDigests)
{
    // The source has an upper-case extension and spaces in its name. The shown name keeps both,
    // while the extension and the stored name use lower case, and the stored name is built from
    // the version id alone.
    Staged staged = stage(write("Aviz de mediu.PDF"), kDocument, kVersion, root_);
    const std::string storedName = std::string(kVersion) + ".pdf";
    EXPECT_EQ(staged.documentId, kDocument);
    EXPECT_EQ(staged.versionId, kVersion);
    EXPECT_EQ(staged.name, "Aviz de mediu.PDF");
    EXPECT_EQ(staged.size, static_cast<std::int64_t>(kContent.size()));
    EXPECT_EQ(staged.ext, "pdf");
    EXPECT_EQ(staged.storedName, storedName);
    EXPECT_EQ(staged.sha256, common::lowercaseHexDigest(kContent));

    const fs::path copy = root_ / kDocument / storedName;
    EXPECT_EQ(contents(copy), kContent);
    // The copy is readable and writable by its owner only, whatever the source allowed. The
    // folders also need the execute bit to be entered, hence 0700, and the root is held to the
    // same rule as the document's folder.
    EXPECT_EQ(mode(copy), 0600u);
    EXPECT_EQ(mode(root_ / kDocument), 0700u);
    EXPECT_EQ(mode(root_), 0700u);
}

TEST_F(LegalDocumentsFiles, StageRefusesBeforeCreatingAnything)
{
    const fs::path pdf = write("a.pdf");
    // The folder has an accepted extension, so its refusal must come from its not being a regular
    // file.
    fs::create_directory(folder_ / "folder.pdf");
    struct Case {
        std::string label;
        fs::path source;
        std::string documentId;
        std::string versionId;
        Invalid expected;
    };
    const std::string doc(kDocument), ver(kVersion);
    // The ids become parts of a path, so their form matters as well as their length. Those with a
    // slash, a line break or a full stop in place of one character still have 36 characters, and a
    // check of length alone would let them through.
    const Case cases[] = {
        {"no document id", pdf, "", ver, Invalid::payload},
        {"a document id that climbs out", pdf, "../../../../tmp/0D0D0D0D-0000-4000-8000-0000000", ver,
         Invalid::payload},
        {"a document id with a folder", pdf, "0D0D0D0D-0000-4000-8000/00000000000D", ver, Invalid::payload},
        {"a document id of 35 characters", pdf, doc.substr(1), ver, Invalid::payload},
        {"a document id with a line break", pdf, doc.substr(1) + "\n", ver, Invalid::payload},
        {"a version id with a full stop", pdf, doc, "0A0A0A0A-0000-4000-8000-00000000000.", Invalid::payload},
        {"a text file", write("notes.txt"), doc, ver, Invalid::file},
        {"no extension", write("contract"), doc, ver, Invalid::file},
        {"a name that is only an extension", write(".pdf"), doc, ver, Invalid::file},
        {"an empty file", write("empty.pdf", ""), doc, ver, Invalid::file},
        {"a folder", folder_ / "folder.pdf", doc, ver, Invalid::file},
        {"one byte above the limit", sized("big.pdf", maxFileBytes + 1), doc, ver, Invalid::size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal([&] { stage(c.source, c.documentId, c.versionId, root_); }), c.expected);
        // Checked after each case, so the first case that leaves a folder behind is named by its
        // label. Every refusal has to come before the first folder is made.
        EXPECT_FALSE(fs::exists(root_));
    }
    // A source that does not exist is a failure of the file system, not a refusal with an Invalid
    // reason, so callers have to handle both kinds of exception. It too must leave no root behind.
    EXPECT_THROW(stage(folder_ / "missing.pdf", kDocument, kVersion, root_), std::system_error);
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(LegalDocumentsFiles, StageAcceptsExactlyTheLimit)
{
    // The limit itself is allowed: 20 * 1024 * 1024 = 20,971,520 bytes pass, and one byte more is
    // refused in the test above.
    Staged staged = stage(sized("scan.tiff", maxFileBytes), kDocument, kVersion, root_);
    EXPECT_EQ(staged.size, 20'971'520);
    EXPECT_EQ(fs::file_size(root_ / kDocument / staged.storedName), 20'971'520u);
    EXPECT_EQ(staged.sha256, common::lowercaseHexDigest(std::string(20'971'520, '\0')));
}

TEST_F(LegalDocumentsFiles, StageKeepsTheFirstTwoHundredCharactersOfTheName)
{
    const std::string longName = std::string(196, 'n') + "ăâîșț" + ".pdf";  // 205 characters
    // The cut falls after 196 + 4 = 200 characters, which drops "ț" and the extension from the
    // shown name. The four accented letters take two bytes each, so a cut at 200 bytes would lose
    // two of them.
    EXPECT_EQ(stage(write(longName), kDocument, kVersion, root_).name, std::string(196, 'n') + "ăâîș");

    // A Linux name is bytes: one that is not UTF-8 is stored readably, so the store can still be written.
    Staged odd = stage(write("act\xff.pdf"), kDocument, kNextVersion, root_);
    // The byte 0xFF can never occur in UTF-8 and is replaced by U+FFFD. The next line then puts
    // the name into a store and checks that the store can still be turned into text.
    EXPECT_EQ(odd.name, "act\uFFFD.pdf");
    EXPECT_TRUE(json::serialize(storeWith(odd)));
}

TEST_F(LegalDocumentsFiles, StageNeverTouchesAFileThatWasThere)
{
    fs::create_directories(root_ / kDocument);
    // This is exactly the path that stage would give the new copy, so the two collide. Staging has
    // to fail with the old bytes intact, because a stored version may already be recorded with its
    // digest.
    const fs::path recorded = root_ / kDocument / (std::string(kVersion) + ".pdf");
    std::ofstream(recorded) << "recorded version";
    EXPECT_THROW(stage(write("new.pdf"), kDocument, kVersion, root_), std::system_error);
    EXPECT_EQ(contents(recorded), "recorded version");

    // A file where the root must be: nothing is created.
    const fs::path blocked = folder_ / "blocked";
    std::ofstream(blocked) << "x";
    EXPECT_THROW(stage(write("new.pdf"), kDocument, kVersion, blocked / "files"), std::system_error);
    EXPECT_EQ(contents(blocked), "x");
}

TEST_F(LegalDocumentsFiles, DiscardRemovesTheCopyAndAnEmptyFolder)
{
    // Both versions share the document's folder, so the order of discarding matters to the test:
    // the folder may go only with the last file in it.
    Staged first = stage(write("a.pdf"), kDocument, kVersion, root_);
    Staged second = stage(write("b.docx"), kDocument, kNextVersion, root_);

    discard(second, root_);
    EXPECT_FALSE(fs::exists(root_ / kDocument / second.storedName));
    EXPECT_TRUE(fs::exists(root_ / kDocument / first.storedName));  // older versions stay, and their folder

    discard(first, root_);
    EXPECT_FALSE(fs::exists(root_ / kDocument));
    discard(first, root_);  // nothing left to remove: no error

    // A staged value naming a path outside its folder removes nothing.
    const fs::path outside = write("keep.pdf");
    // From the document's folder, three steps up pass the root and "data" and lead back to the
    // test folder, where keep.pdf lies. Joining the parts without checking the stored name would
    // delete it.
    Staged forged = first;
    forged.storedName = "../../../" + outside.filename().string();
    // The folder went with the last discard and has to exist again. Otherwise the forged path
    // could not be followed at all, and keep.pdf would survive without the check being tested.
    fs::create_directories(root_ / kDocument);
    discard(forged, root_);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(LegalDocumentsFiles, ResolveFindsAndProvesTheStoredFile)
{
    Staged staged = stage(write("Aviz.pdf"), kDocument, kVersion, root_);
    const json::object store = storeWith(staged);

    Resolved resolved = resolve(store, kDocument, kVersion, "corvela", root_);
    EXPECT_EQ(resolved.file, root_ / kDocument / staged.storedName);
    EXPECT_EQ(resolved.name, "Aviz.pdf");
    EXPECT_EQ(resolved.sha256, common::lowercaseHexDigest(kContent));

    // Returns a copy of the store with one field of the first version row changed, or removed when
    // the value is null. The original stays usable for the other cases and for the checks after
    // them.
    auto withRow = [&](std::string_view key, json::value value) {
        json::object changed = store;
        json::object& row = changed["documents"].get_array()[0].get_object()["versions"].get_array()[0].get_object();
        if (value.is_null())
            row.erase(key);
        else
            row[key] = std::move(value);
        return changed;
    };
    struct Case {
        std::string label;
        json::object store;
        std::string documentId;
        std::string versionId;
        std::string actor;
        Invalid expected;
    };
    const std::string doc(kDocument), ver(kVersion);
    // Each case spoils one thing and leaves the rest valid, so the reason can come only from that.
    // Ids, rows and fields that do not fit give a payload error, while a well-formed digest that
    // does not match the bytes gives a file error.
    const Case cases[] = {
        {"an account that may not read", store, doc, ver, "ana", Invalid::permission},
        {"a document id that is not an id", store, "..", ver, "corvela", Invalid::payload},
        {"a version id that is not an id", store, doc, ver + "/", "corvela", Invalid::payload},
        {"no such document", store, std::string(kOtherDocument), ver, "corvela", Invalid::payload},
        {"no such version", store, doc, std::string(kNextVersion), "corvela", Invalid::payload},
        {"a stored name with folders", withRow("storedName", json::value("../../" + ver + ".pdf")), doc, ver,
         "corvela", Invalid::payload},
        {"a stored name with an upper-case extension", withRow("storedName", json::value(ver + ".PDF")), doc, ver,
         "corvela", Invalid::payload},
        {"no stored name", withRow("storedName", nullptr), doc, ver, "corvela", Invalid::payload},
        {"a digest that is not a text", withRow("sha256", json::value(1)), doc, ver, "corvela", Invalid::payload},
        {"no file name", withRow("fileName", nullptr), doc, ver, "corvela", Invalid::payload},
        {"a recorded digest that differs", withRow("sha256", json::value(std::string(64, '0'))), doc, ver,
         "corvela", Invalid::file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal([&] { resolve(c.store, c.documentId, c.versionId, c.actor, root_); }), c.expected);
    }

    // Changed by one byte outside the program, or deleted: refused.
    std::string altered(kContent);
    // Flipping the lowest bit turns the final "y" into "x" and leaves the size as it was, so only
    // comparing digests can notice the change.
    altered.back() ^= 1;
    std::ofstream(resolved.file, std::ios::binary | std::ios::trunc) << altered;
    EXPECT_EQ(refusal([&] { resolve(store, kDocument, kVersion, "corvela", root_); }), Invalid::file);
    fs::remove(resolved.file);
    // A stored file that is gone is refused with Invalid::file, unlike a missing source in stage,
    // which raises std::system_error.
    EXPECT_EQ(refusal([&] { resolve(store, kDocument, kVersion, "corvela", root_); }), Invalid::file);
}

TEST_F(LegalDocumentsFiles, ExportCopyHandsOutOnlyVerifiedCopies)
{
    Staged staged = stage(write("Aviz.pdf"), kDocument, kVersion, root_);
    const fs::path stored = root_ / kDocument / staged.storedName;

    // Onto an existing file: replaced.
    const fs::path destination = write("export.pdf", "older file of the user");
    exportCopy(stored, destination, staged.sha256);
    EXPECT_EQ(contents(destination), kContent);

    // A stored file that no longer matches its digest: nothing touched.
    const fs::path untouched = write("untouched.pdf", "user file");
    // The digest is compared before the destination is opened or replaced, so a damaged stored
    // file cannot cost the user the file already there.
    EXPECT_EQ(refusal([&] { exportCopy(stored, untouched, std::string(64, '0')); }), Invalid::file);
    EXPECT_EQ(contents(untouched), "user file");

    // The stored file itself as destination: it stays.
    exportCopy(stored, stored, staged.sha256);
    EXPECT_EQ(contents(stored), kContent);

    // A destination that cannot be made: an error, and no file.
    EXPECT_THROW(exportCopy(stored, folder_ / "missing" / "x.pdf", staged.sha256), std::system_error);
    // The parent folder is not created on the user's behalf, so a mistyped destination leaves no
    // trace.
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(LegalDocumentsFiles, AFailedExportLeavesTheUsersFileAsItWas)
{
    // The body must be longer than the 1000 bytes allowed below, so that the copy breaks off after
    // part of it has been written.
    const std::string body(5000, 'b');
    Staged staged = stage(write("Aviz.pdf", body), kDocument, kVersion, root_);
    const fs::path stored = root_ / kDocument / staged.storedName;
    // The export gets a folder of its own so that its entries can be counted. A partial or
    // temporary file left beside the destination would raise the count above one.
    const fs::path exports = folder_ / "exports";
    fs::create_directory(exports);
    const fs::path destination = exports / "Aviz.pdf";
    std::ofstream(destination, std::ios::binary) << "the user's own file";

    // A disk that fills up part-way through the copy: the writes stop at 1000 bytes.
    int error = 0;
    {
        // The limit holds only inside these braces. It has to be gone before the second export,
        // which writes all 5000 bytes.
        const test::FileSizeLimit full(1000);
        try {
            exportCopy(stored, destination, staged.sha256);
        } catch (const std::system_error& failure) {
            // The code is kept for the check after the block. If no exception comes, it stays 0
            // and the comparison with EFBIG fails, so a silent partial copy cannot pass.
            error = failure.code().value();
        }
    }

    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(destination), "the user's own file");
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);

    // With room, the same export replaces the file and leaves nothing else beside it.
    exportCopy(stored, destination, staged.sha256);
    EXPECT_EQ(contents(destination), body);
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
}

TEST_F(LegalDocumentsFiles, LeftoverStagedFilesAreRemovedAndRecordedOnesKept)
{
    Staged recorded = stage(write("Aviz.pdf"), kDocument, kVersion, root_);
    const json::object store = storeWith(recorded);
    // Staged by runs that ended before the register named them: a new version, and a new document.
    Staged orphanVersion = stage(write("Aviz v2.pdf"), kDocument, kNextVersion, root_);
    // This document is not in the store at all, and its folder holds nothing but this file, so the
    // folder is expected to disappear as well.
    Staged orphanDocument = stage(write("Contract.docx"), kOtherDocument, kVersion, root_);

    // Names the store would never make, which are not the program's to remove.
    const fs::path outside = write("outside.pdf", "not the program's");
    const fs::path documentFolder = root_ / kDocument;
    std::ofstream(documentFolder / "notes.txt") << "foreign";
    std::ofstream(root_ / "readme.txt") << "foreign";
    // The inner folder is named like a document's but lies one level too deep, so the search must
    // look only at folders directly under the root.
    fs::create_directories(root_ / "archive" / kDocument);
    // The link and the folder made next have names the store could have given, so only their type
    // tells them apart from a leftover. The link is left in place and its target is not touched.
    fs::create_symlink(outside, documentFolder / "1A1A1A1A-0000-4000-8000-00000000001A.pdf");
    fs::create_directory(documentFolder / "2A2A2A2A-0000-4000-8000-00000000002A.pdf");

    // Only files are counted: the new version and the new document make 2, and the emptied folder
    // adds nothing.
    EXPECT_EQ(removeUnreferencedFiles(store, root_), 2);
    EXPECT_EQ(contents(documentFolder / recorded.storedName), kContent);
    EXPECT_FALSE(fs::exists(documentFolder / orphanVersion.storedName));
    EXPECT_FALSE(fs::exists(root_ / kOtherDocument));  // its folder went with its only file
    EXPECT_TRUE(fs::exists(documentFolder / "notes.txt"));
    EXPECT_TRUE(fs::exists(root_ / "readme.txt"));
    EXPECT_TRUE(fs::exists(root_ / "archive" / kDocument));
    EXPECT_TRUE(fs::is_symlink(documentFolder / "1A1A1A1A-0000-4000-8000-00000000001A.pdf"));
    EXPECT_TRUE(fs::is_directory(documentFolder / "2A2A2A2A-0000-4000-8000-00000000002A.pdf"));
    EXPECT_EQ(contents(outside), "not the program's");
    EXPECT_EQ(resolve(store, kDocument, kVersion, "corvela", root_).file, documentFolder / recorded.storedName);
}

TEST_F(LegalDocumentsFiles, NoFileIsTakenForALeftoverWhenTheStoreDoesNotReadPlainly)
{
    Staged recorded = stage(write("Aviz.pdf"), kDocument, kVersion, root_);
    const json::object store = storeWith(recorded);
    // Each case gets its own altered copy of the good store, so the changes do not pile up from
    // one case to the next.
    auto changed = [&](const std::function<void(json::object&)>& change) {
        json::object copy = store;
        change(copy);
        return copy;
    };
    // The return type is spelled out because a plain lambda would return a copy, and the edits
    // made through it would never reach the store.
    auto firstDocument = [](json::object& s) -> json::object& { return s["documents"].get_array()[0].get_object(); };
    struct Case {
        std::string label;
        json::object store;
    };
    // If an unreadable part were taken for an empty one, the recorded file would look unreferenced
    // and be deleted. Any doubt therefore stops the whole clean-up, even when just one row lacks
    // its stored name, and a missing list counts as unreadable too.
    const Case cases[] = {
        {"no documents", changed([](json::object& s) { s.erase("documents"); })},
        {"documents not a list", changed([](json::object& s) { s["documents"] = json::object{}; })},
        {"a document that is not an object", changed([](json::object& s) { s["documents"].get_array().push_back(1); })},
        {"a document without a text id", changed([&](json::object& s) { firstDocument(s)["id"] = 7; })},
        {"versions not a list of objects",
         changed([&](json::object& s) { firstDocument(s)["versions"].get_array().push_back("x"); })},
        {"a version row without a stored name", changed([&](json::object& s) {
             firstDocument(s)["versions"].get_array()[0].get_object().erase("storedName");
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(removeUnreferencedFiles(c.store, root_), 0);
        // The cases share one root, so the recorded file has to survive each of them for the next
        // to mean anything.
        EXPECT_EQ(contents(root_ / kDocument / recorded.storedName), kContent);
    }
}

TEST_F(LegalDocumentsFiles, DigestOfAFileLargerThanOneChunk)
{
    std::string bytes;
    // Writes 0, 1, 2 and so on without separators up to 435184, which comes to 2,500,000 bytes.
    // The content keeps changing, so a chunk that is skipped, repeated or read out of order would
    // alter the digest.
    for (int i = 0; bytes.size() < 2'500'000; ++i)
        bytes += std::to_string(i);
    const std::string digest = sha256(write("large.bin", bytes));
    EXPECT_EQ(digest, common::lowercaseHexDigest(bytes));
    // SHA-256 gives 32 bytes, written as two hexadecimal digits each. Upper-case digits would fail
    // the next check, and recorded digests are compared in lower case.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zel::LegalDocuments
