// The file store of the legal documents: taking a chosen file in, dropping it again, finding a stored version
// and handing out verified copies. Paths are only ever built from checked ids and stored names, so nothing
// the page sends can reach outside root/<document id>/.

#include "registers/legal_documents.h"

#include "common/ascii_pattern.h"
#include "common/file_names.h"
#include "common/hex_digest.h"
#include "registers/record_lookup.h"
#include "common/json_reads.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
constexpr std::size_t chunkBytes = 1'048'576;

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

// Creates the folder and its missing parents with mode 0700; folders that exist keep their mode.
void createFolders(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), folderMode) == 0) {
        if (::chmod(folder.c_str(), folderMode) != 0)  // the umask may have taken bits away
            fail(errno, "cannot set the mode of", folder);
        return;
    }
    if (errno == EEXIST)
        return;  // a file in its place surfaces when the copy is created inside it
    if (errno != ENOENT || !folder.has_parent_path() || folder.parent_path() == folder)
        fail(errno, "cannot create the folder", folder);
    createFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), folderMode) != 0) {
        if (errno == EEXIST)
            return;
        fail(errno, "cannot create the folder", folder);
    }
    if (::chmod(folder.c_str(), folderMode) != 0)
        fail(errno, "cannot set the mode of", folder);
}

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now; the error of a deferred write, or 0.
    int close() noexcept
    {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR ? 0 : errno;  // on Linux the descriptor is gone even after EINTR
    }

private:
    int fd_;
};

// Non-blocking, so that a FIFO put where a file was expected cannot hang the program; regular files ignore it.
Descriptor openForReading(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(errno, "cannot open", file);
    return Descriptor(fd);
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
    void close()
    {
        if (const int error = descriptor_.close())
            fail(error, "cannot write", path_);
    }
    void keep() noexcept { kept_ = true; }

private:
    static Descriptor create(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
        if (fd < 0)
            fail(errno, "cannot create", path);
        return Descriptor(fd);
    }

    fs::path path_;
    Descriptor descriptor_;
    bool kept_ = false;
};

void writeAll(int fd, const unsigned char* bytes, std::size_t size, const fs::path& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot write", path);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Copies the source into the new file until the source ends or more than `limit` bytes have been copied,
// flushes the copy to disk and returns how many bytes it holds.
std::int64_t copyInto(const Descriptor& source, const fs::path& sourcePath, NewFile& copy, const fs::path& copyPath,
                      std::int64_t limit)
{
    std::vector<unsigned char> buffer(chunkBytes);
    std::int64_t total = 0;
    while (total <= limit) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot read", sourcePath);
        }
        writeAll(copy.descriptor(), buffer.data(), static_cast<std::size_t>(count), copyPath);
        total += count;
    }
    while (::fsync(copy.descriptor()) != 0)
        if (errno != EINTR)
            fail(errno, "cannot flush", copyPath);
    copy.close();
    return total;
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
    createFolders(folder);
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

    Descriptor input = openForReading(source);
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
    staged.size = copyInto(input, source, copy, destination, maxFileBytes);
    // A file that grew or shrank while it was copied is not the file that was checked.
    if (staged.size != opened.st_size || staged.size != info.st_size)
        throw Invalid::file;
    staged.sha256 = sha256(destination);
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
    // Removing the destination first would remove the stored file itself; it already is a verified copy.
    struct stat source {}, destination {};
    if (::stat(from.c_str(), &source) == 0 && ::stat(to.c_str(), &destination) == 0 &&
        source.st_dev == destination.st_dev && source.st_ino == destination.st_ino)
        return;
    if (::unlink(to.c_str()) != 0 && errno != ENOENT)
        fail(errno, "cannot replace", to);

    Descriptor input = openForReading(from);
    // The copy gets the stored file's own mode, 0600.
    NewFile copy(to);
    copyInto(input, from, copy, to, std::numeric_limits<std::int64_t>::max() - 1);
    if (sha256(to) != expected)
        throw Invalid::file;
    copy.keep();
}

}  // namespace zel::LegalDocuments
