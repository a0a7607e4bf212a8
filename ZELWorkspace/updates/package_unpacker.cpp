#include "updates/package_unpacker.h"

#include "platform/file_descriptor.h"

#include "updates/update_error.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel {
namespace {

[[noreturn]] void refuse() { throw UpdateError(UpdateError::unpackFailed); }

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

using Descriptor = files::FileDescriptor;

// The entry's name as its parts, without empty and "." parts; refused when absolute or holding "..".
std::vector<std::string> nameParts(std::string_view name, const UnpackLimits& limits) {
    if (name.empty() || name.size() > limits.maxNameBytes || name.front() == '/') refuse();
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") refuse();
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// A link must be relative and, read from where it stands, never leave the top folder it belongs to: the top
// folder is moved and renamed as a whole later, so a link that left it and came back would point elsewhere.
void checkLinkTarget(const std::vector<std::string>& parts, std::string_view target) {
    if (target.empty() || target.front() == '/' || parts.size() < 2) refuse();
    std::size_t depth = parts.size() - 1;  // folders below the unpack folder where the link stands
    for (std::size_t start = 0; start <= target.size();) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        const std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth == 0) refuse();
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
}

// Opens the folder `name` inside `parent`, creating it when missing; a link or a file in its place is refused.
Descriptor enterFolder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) refuse();
    Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) refuse();
    return folder;
}

class Unpacker {
public:
    Unpacker(const std::filesystem::path& folder, const UnpackLimits& limits) : limits_(limits) {
        root_ = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root_.get() < 0) refuse();
    }

    void entry(archive* reader, archive_entry* entry) {
        if (++entries_ > limits_.maxEntries) refuse();
        const char* name = archive_entry_pathname(entry);
        if (!name) refuse();
        const auto parts = nameParts(name, limits_);
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry)) refuse();
        if (parts.empty()) {
            if (type == AE_IFDIR) return;  // the unpack folder itself ("./")
            refuse();
        }

        // Every folder on the way is entered without following links, so nothing is written through one.
        Descriptor parent;
        int at = root_.get();
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            parent = enterFolder(at, parts[i]);
            at = parent.get();
        }
        const std::string& last = parts.back();
        switch (type) {
            case AE_IFDIR:
                enterFolder(at, last);
                break;
            case AE_IFREG:
                writeFile(reader, at, last, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (!target) refuse();
                checkLinkTarget(parts, target);
                if (::symlinkat(target, at, last.c_str()) != 0) refuse();
                break;
            }
            default:
                refuse();  // devices, pipes, sockets
        }
    }

private:
    void writeFile(archive* reader, int folder, const std::string& name, mode_t mode) {
        Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0) refuse();
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
            if (count < 0) refuse();
            if (count == 0) break;
            if (static_cast<std::uint64_t>(count) > limits_.maxTotalBytes - written_) refuse();
            written_ += static_cast<std::uint64_t>(count);
            for (std::size_t done = 0; done < static_cast<std::size_t>(count);) {
                const ssize_t step = ::write(file.get(), buffer.data() + done, static_cast<std::size_t>(count) - done);
                if (step < 0 && errno == EINTR) continue;
                if (step <= 0) refuse();
                done += static_cast<std::size_t>(step);
            }
        }
        // The umask may have narrowed the mode given at creation.
        if (::fchmod(file.get(), mode) != 0) refuse();
        if (file.close() != 0) refuse();
    }

    const UnpackLimits& limits_;
    Descriptor root_;
    std::size_t entries_ = 0;
    std::uint64_t written_ = 0;
};

namespace fs = std::filesystem;

constexpr int maxLinkHops = 40;  // as many as the system follows before it gives up

// Where `target`, read from the real folder `from`, leads when every link on the way is followed as the system
// follows it (a part that does not exist is taken as it is written). Nothing when the links loop.
std::optional<fs::path> resolve(const fs::path& from, const fs::path& target, int& hops) {
    fs::path at = target.is_absolute() ? fs::path("/") : from;
    for (const auto& part : target.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            at = next;
            continue;
        }
        const fs::path inner = fs::read_symlink(next, error);
        if (error || ++hops > maxLinkHops) return std::nullopt;
        auto reached = resolve(at, inner, hops);
        if (!reached) return std::nullopt;
        at = std::move(*reached);
    }
    return at;
}

bool within(const fs::path& path, const fs::path& folder) {
    auto inside = path.begin();
    for (const auto& part : folder) {
        if (inside == path.end() || *inside != part) return false;
        ++inside;
    }
    return true;
}

// A link's text alone does not tell where it leads: "a/.." is not the folder holding "a" when "a" is itself a
// link. Once everything is in place, every link must still end inside its own top folder.
void checkLinksLeadInside(const fs::path& folder) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) refuse();
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error)) continue;
        const fs::path link = it->path();
        const fs::path top = root / *link.lexically_relative(root).begin();
        const fs::path target = fs::read_symlink(link, error);
        int hops = 0;
        const auto reached = error ? std::nullopt : resolve(link.parent_path(), target, hops);
        if (!reached || !within(*reached, top)) refuse();
    }
    if (error) refuse();
}

}  // namespace

std::uint64_t unpackedBytesAllowed(std::uint64_t packageSize) {
    const std::uint64_t ceiling = UnpackLimits{}.maxTotalBytes;
    return packageSize > ceiling / 10 ? ceiling : packageSize * 10;
}

void unpackPackage(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                   const UnpackLimits& limits) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader || archive_read_support_format_zip(reader.get()) != ARCHIVE_OK) refuse();
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) refuse();
    Unpacker unpacker(folder, limits);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) refuse();
        unpacker.entry(reader.get(), entry);
    }
    checkLinksLeadInside(folder);
}

}  // namespace zel
