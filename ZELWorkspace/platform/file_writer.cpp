#include "platform/file_writer.h"

#include "platform/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::files {
namespace {

constexpr mode_t fileMode = 0600;
constexpr std::string_view temporaryPrefix = ".zel-";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::size_t suffixDigits = 16;

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

std::string randomDigits() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[suffixDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

bool isLowerHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// `text` ends with "." or "-" + 16 hexadecimal digits + ".tmp"; the separator is checked by the caller.
bool endsWithRandomPart(std::string_view text) {
    if (!text.ends_with(temporarySuffix)) return false;
    text.remove_suffix(temporarySuffix.size());
    return text.size() > suffixDigits && isLowerHex(text.substr(text.size() - suffixDigits));
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

Replacement::Replacement(const std::filesystem::path& path, Folders folders) : path_(path) {
    if (!path.has_filename()) fail(EISDIR, "cannot write", path);
    folder_ = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (folders == Folders::create) createFolders(folder_);

    // The temporary file lives in the same folder so that the rename cannot cross file systems; its name does
    // not grow with the file's, so a name the file system accepts always leaves room for it.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ = folder_ / (std::string(temporaryPrefix) + randomDigits() + std::string(temporarySuffix));
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) fail(errno, "cannot create a file beside", path);
    }
    // Mode 0600 from the first byte, whatever the umask.
    if (::fchmod(fd_, fileMode) != 0) {
        const int error = errno;
        ::close(std::exchange(fd_, -1));
        ::unlink(temporary_.c_str());
        fail(error, "cannot set the mode of", temporary_);
    }
}

Replacement::~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void Replacement::write(std::string_view bytes) {
    if (fd_ < 0) fail(EBADF, "cannot write", path_);
    writeAll(fd_, bytes, path_);
}

void Replacement::flush() {
    if (fd_ < 0) return;
    FileDescriptor file(std::exchange(fd_, -1));
    while (::fsync(file.get()) != 0) {
        if (errno != EINTR) fail(errno, "cannot flush", path_);
    }
    if (const int error = file.close()) fail(error, "cannot write", path_);
}

void Replacement::commit() {
    flush();
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno, "cannot replace", path_);
    committed_ = true;
    // Makes the rename itself durable. The new file is already in place: a failure here cannot be reported
    // as a failed write (the old content is gone).
    try {
        syncFolder(folder_);
    } catch (const std::system_error&) {
    }
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes, Folders folders) {
    Replacement replacement(path, folders);
    replacement.write(bytes);
    replacement.commit();
}

bool isTemporaryName(std::string_view name, std::span<const std::string> ownNames) {
    if (!endsWithRandomPart(name)) return false;
    const std::size_t separator = name.size() - temporarySuffix.size() - suffixDigits - 1;
    if (name.starts_with(temporaryPrefix) && separator == temporaryPrefix.size() - 1) return true;
    // The older form: "." + one of the program's own file names + "." + digits + ".tmp".
    if (!name.starts_with('.') || name[separator] != '.') return false;
    const std::string_view ownName = name.substr(1, separator - 1);
    return std::find(ownNames.begin(), ownNames.end(), ownName) != ownNames.end();
}

int removeLeftoverTemporaryFiles(const std::filesystem::path& folder, std::span<const std::string> ownNames) noexcept {
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.valid()) return 0;
    DIR* listing = ::fdopendir(::dup(descriptor.get()));
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name, ownNames)) continue;
        struct stat info {};
        // A link or a folder with such a name is not the writer's.
        if (::fstatat(descriptor.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(descriptor.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace zel::files
