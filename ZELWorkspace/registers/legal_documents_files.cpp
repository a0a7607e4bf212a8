// The file store of the legal documents: taking a chosen file in, dropping it again, finding a stored version
// and handing out verified copies. Paths are only ever built from checked ids and stored names, so nothing
// the page sends can reach outside root/<document id>/.

#include "registers/legal_documents.h"

#include "common/ascii_pattern.h"
#include "common/file_names.h"
#include "common/hex_digest.h"
#include "registers/record_lookup.h"
#include "common/json_reads.h"
#include "platform/file_descriptor.h"
#include "platform/file_writer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::LegalDocuments {
namespace {

namespace fs = std::filesystem;
using namespace registers;
using namespace common;

constexpr AsciiSet idCharacters("0-9A-Fa-f-");
constexpr std::size_t idLength = 36;
constexpr AsciiSet extensionCharacters("a-z0-9");
constexpr std::size_t maxNameLength = 200;
constexpr mode_t fileMode = 0600;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// ^[0-9A-Fa-f-]{36}\.[a-z0-9]{2,4}$: a version id and an extension, never a path with folders or "..".
bool isStoredName(std::string_view text)
{
    return text.size() > idLength && isId(text.substr(0, idLength)) && text[idLength] == '.' &&
           matchesRun(text.substr(idLength + 1), extensionCharacters, 2, 4);
}

// The extension of the file's name, lower-cased; "" when it has none.
std::string lowerExtension(const fs::path& file)
{
    std::string ext = file.filename().extension().string();
    if (!ext.empty())
        ext.erase(0, 1);  // the full stop
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

// The first `max` user-perceived characters of a file name, as valid UTF-8: a Linux file name is bytes, and
// a sequence that is not UTF-8 becomes U+FFFD so that the name can be stored as JSON.
std::string leadingCharacters(std::string_view text, std::size_t max)
{
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        throw std::runtime_error("character break iterator unavailable");
    breaks->setText(unicode);
    int32_t end = 0;
    for (std::size_t count = 0; count < max; ++count) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE)
            break;
        end = next;
    }
    std::string result;
    unicode.tempSubString(0, end).toUTF8String(result);
    return result;
}

using files::FileDescriptor;

// Non-blocking, so that a FIFO put where a file was expected cannot hang the program; regular files ignore it.
FileDescriptor openForReading(const fs::path& file)
{
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor.valid())
        fail(errno, "cannot open", file);
    return descriptor;
}

// A file this call creates, removed again unless kept; a file that was there before is never touched.
class NewFile {
public:
    explicit NewFile(fs::path path) : path_(std::move(path)), descriptor_(create(path_)) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    int descriptor() const noexcept { return descriptor_.get(); }
    void write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor_.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno, "cannot write", path_);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Flushes the copy to disk and closes it.
    void flush()
    {
        while (::fsync(descriptor_.get()) != 0)
            if (errno != EINTR)
                fail(errno, "cannot flush", path_);
        if (const int error = descriptor_.close())
            fail(error, "cannot write", path_);
    }
    void keep() noexcept { kept_ = true; }

private:
    static FileDescriptor create(const fs::path& path)
    {
        FileDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode));
        if (!descriptor.valid())
            fail(errno, "cannot create", path);
        return descriptor;
    }

    fs::path path_;
    FileDescriptor descriptor_;
    bool kept_ = false;
};

// Streams the source into `copy` until the source ends or more than `limit` bytes have gone, and returns
// how many bytes went.
template <class Copy>
std::int64_t copyInto(const FileDescriptor& source, const fs::path& sourcePath, Copy& copy, std::int64_t limit)
{
    return static_cast<std::int64_t>(files::readChunks(source.get(), sourcePath, static_cast<std::uint64_t>(limit),
                                                       [&copy](std::string_view piece) { copy.write(piece); }));
}

// The version row the ids name in the store, or nullptr.
const json::object* storedVersion(const json::object& store, std::string_view documentId,
                                  std::string_view versionId)
{
    const json::value* documents = member(store, "documents");
    if (documents == nullptr || !documents->is_array())
        return nullptr;
    std::optional<std::size_t> document = indexOfRecord(documents->get_array(), documentId);
    if (!document)
        return nullptr;
    const json::value* versions = member(documents->get_array()[*document].get_object(), "versions");
    if (versions == nullptr || !versions->is_array())
        return nullptr;
    std::optional<std::size_t> version = indexOfRecord(versions->get_array(), versionId);
    return version ? &versions->get_array()[*version].get_object() : nullptr;
}

// Every "<document id>/<stored name>" the store's version rows name, or nothing when the store does not read
// plainly as documents with ids and lists of version rows with stored names: then no one can tell which files
// are the register's, and none may be taken for a leftover.
std::optional<std::set<std::string>> referencedFiles(const json::object& store)
{
    std::set<std::string> referenced;
    const json::value* documents = member(store, "documents");
    if (documents == nullptr || !documents->is_array())
        return std::nullopt;
    for (const json::value& document : documents->get_array()) {
        const json::object* fields = document.if_object();
        std::optional<std::string_view> id = fields ? text(*fields, "id") : std::nullopt;
        if (!id)
            return std::nullopt;
        const json::value* versions = member(*fields, "versions");
        if (versions == nullptr)
            continue;
        if (!isObjectList(*versions))
            return std::nullopt;
        for (const json::value& row : versions->get_array()) {
            std::optional<std::string_view> storedName = text(row.get_object(), "storedName");
            if (!storedName)
                return std::nullopt;
            referenced.insert(std::string(*id) + "/" + std::string(*storedName));
        }
    }
    return referenced;
}

// The names in a folder, read through an open descriptor of it.
std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing))
        names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

// Whether `name` in the folder is of the given kind itself (a link to one is not).
bool isKind(int folder, const std::string& name, mode_t kind)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && (info.st_mode & S_IFMT) == kind;
}

}  // namespace

bool isId(std::string_view text)
{
    return matchesRun(text, idCharacters, idLength, idLength);
}

std::string sha256(const fs::path& file)
{
    return lowercaseHexDigestOfFile(file);
}

Staged stage(const fs::path& source, std::string_view documentId, std::string_view versionId, const fs::path& root)
{
    if (!isId(documentId) || !isId(versionId))
        throw Invalid::payload;
    std::string ext = lowerExtension(source);
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end())
        throw Invalid::file;
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0)
        fail(errno, "cannot read the attributes of", source);
    if (!S_ISREG(info.st_mode) || info.st_size <= 0)
        throw Invalid::file;
    if (info.st_size > maxFileBytes)
        throw Invalid::size;

    Staged staged;
    staged.documentId = documentId;
    staged.versionId = versionId;
    staged.name = leadingCharacters(displayFileName(source), maxNameLength);  // UTF-8, as stored and answered
    staged.ext = std::move(ext);
    staged.storedName = staged.versionId + "." + staged.ext;

    const fs::path folder = root / staged.documentId;
    files::createFolders(folder);
    // Whatever fails from here leaves no empty document folder behind (one holding other versions stays).
    struct FolderCleanup {
        const fs::path& folder;
        bool active = true;
        ~FolderCleanup()
        {
            if (active)
                ::rmdir(folder.c_str());
        }
    } folderCleanup{folder};

    FileDescriptor input = openForReading(source);
    // The file may have been replaced since it was looked at: what is copied is what the checks are about.
    struct stat opened {};
    if (::fstat(input.get(), &opened) != 0)
        fail(errno, "cannot read the attributes of", source);
    if (!S_ISREG(opened.st_mode))
        throw Invalid::file;

    const fs::path destination = folder / staged.storedName;
    NewFile copy(destination);
    if (::fchmod(copy.descriptor(), fileMode) != 0)
        throw Invalid::storage;
    staged.size = copyInto(input, source, copy, maxFileBytes);
    copy.flush();
    // A file that grew or shrank while it was copied is not the file that was checked.
    if (staged.size != opened.st_size || staged.size != info.st_size)
        throw Invalid::file;
    staged.sha256 = sha256(destination);
    // The register will name this file once its own file is renamed into place: the copy's name in its folder,
    // and the folder's name in the root, reach the disk first.
    files::syncFolder(folder);
    files::syncFolder(root);
    copy.keep();
    folderCleanup.active = false;
    return staged;
}

void discard(const Staged& staged, const fs::path& root) noexcept
{
    // The staged value is the program's own, but a path is never built from a name that is not checked.
    if (!isId(staged.documentId) || !isStoredName(staged.storedName))
        return;
    const fs::path folder = root / staged.documentId;
    ::unlink((folder / staged.storedName).c_str());
    ::rmdir(folder.c_str());  // only succeeds when no other version is left in it
}

Resolved resolve(const json::object& store, std::string_view documentId, std::string_view versionId,
                 std::string_view actor, const fs::path& root)
{
    if (!canRead(actor, store))
        throw Invalid::permission;
    if (!isId(documentId) || !isId(versionId))
        throw Invalid::payload;
    const json::object* row = storedVersion(store, documentId, versionId);
    if (row == nullptr)
        throw Invalid::payload;
    std::optional<std::string_view> storedName = text(*row, "storedName");
    std::optional<std::string_view> digest = text(*row, "sha256");
    std::optional<std::string_view> fileName = text(*row, "fileName");
    if (!storedName || !isStoredName(*storedName) || !digest || !fileName)
        throw Invalid::payload;

    fs::path file = root / documentId / *storedName;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Invalid::file;
        fail(errno, "cannot read the attributes of", file);
    }
    if (!S_ISREG(info.st_mode) || sha256(file) != *digest)
        throw Invalid::file;
    return Resolved{std::move(file), std::string(*fileName), std::string(*digest)};
}

void exportCopy(const fs::path& from, const fs::path& to, std::string_view expected)
{
    if (sha256(from) != expected)
        throw Invalid::file;
    // Replacing the destination would replace the stored file itself; it already is a verified copy.
    struct stat source {}, destination {};
    if (::stat(from.c_str(), &source) == 0 && ::stat(to.c_str(), &destination) == 0 &&
        source.st_dev == destination.st_dev && source.st_ino == destination.st_ino)
        return;

    // The copy is made and proven beside the destination, and only then renamed over it: a copy that fails
    // (a full disk) or comes out wrong leaves the user's existing file as it was. It has the stored file's
    // own mode, 0600.
    FileDescriptor input = openForReading(from);
    files::Replacement copy(to, files::Folders::mustExist);
    copyInto(input, from, copy, std::numeric_limits<std::int64_t>::max() - 1);
    copy.flush();
    if (sha256(copy.temporaryPath()) != expected)
        throw Invalid::file;
    copy.commit();
}

int removeUnreferencedFiles(const json::object& store, const fs::path& root) noexcept
{
    try {
        const std::optional<std::set<std::string>> referenced = referencedFiles(store);
        if (!referenced)
            return 0;
        FileDescriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!rootFolder.valid())
            return 0;
        int removed = 0;
        // Only names the store itself would make: <document id>/<version id>.<ext>; anything else stays.
        for (const std::string& documentId : namesIn(rootFolder.get())) {
            if (!isId(documentId) || !isKind(rootFolder.get(), documentId, S_IFDIR))
                continue;
            FileDescriptor folder(
                ::openat(rootFolder.get(), documentId.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.valid())
                continue;
            for (const std::string& name : namesIn(folder.get())) {
                if (!isStoredName(name) || referenced->contains(documentId + "/" + name) ||
                    !isKind(folder.get(), name, S_IFREG))
                    continue;
                if (::unlinkat(folder.get(), name.c_str(), 0) == 0)
                    ++removed;
            }
            ::unlinkat(rootFolder.get(), documentId.c_str(), AT_REMOVEDIR);  // only when nothing is left in it
        }
        return removed;
    } catch (...) {
        return 0;  // out of memory while listing: the leftovers wait for the next start
    }
}

}  // namespace zel::LegalDocuments
