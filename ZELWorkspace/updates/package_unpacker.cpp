#include "updates/package_unpacker.h"

#include "platform/file_descriptor.h"

#include "updates/update_error.h"
#include "updates/utf8_locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel {
namespace {

[[noreturn]] void refuse() { throw UpdateError(UpdateError::unpackFailed); }

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

using Descriptor = files::FileDescriptor;

// What a folder, an empty file or a link takes on disk at least, and the unit a file's contents take.
constexpr std::uint64_t diskBlock = 4096;
constexpr std::size_t maxLinkHops = 40;  // as many links as the system follows in one path before it gives up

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

// Calls `take` with each part of a link target, empty parts and "." included.
template <class Take>
void forEachPart(std::string_view target, Take take) {
    for (std::size_t start = 0; start <= target.size();) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        take(target.substr(start, end - start));
        start = end + 1;
    }
}

// A link must be relative and, read as it is written from where it stands, never leave the top folder it
// belongs to: the top folder is moved and renamed as a whole later, so a link that left it and came back
// would point elsewhere.
void checkLinkTarget(const std::vector<std::string>& parts, std::string_view target) {
    if (target.empty() || target.front() == '/' || parts.size() < 2) refuse();
    std::size_t depth = parts.size() - 1;  // folders below the unpack folder where the link stands
    forEachPart(target, [&](std::string_view part) {
        if (part == "..") {
            if (--depth == 0) refuse();
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    });
}

struct Node;

// A place a path reaches: a node, and below it `missing` parts that do not exist (taken as they are written).
struct Place {
    const Node* node = nullptr;
    std::size_t missing = 0;
};

// What the unpacker made in the unpack folder, as it made it: links are judged on this, never on the disk.
struct Node {
    enum class Kind { folder, file, link };
    Node(Kind kind, Node* parent, std::string target = {})
        : kind(kind), parent(parent), top(parent && parent->parent ? parent->top : this), target(std::move(target)) {}

    Kind kind;
    Node* parent;     // none for the unpack folder itself
    const Node* top;  // the folder directly in the unpack folder that holds this (itself at that level)
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    std::string target;  // a link's

    // Where a link leads and how many links the system follows to get there, found once.
    enum class Resolution { notYet, underWay, done } resolution = Resolution::notYet;
    Place reached;
    std::size_t hops = 0;

    Node* child(const std::string& name) const {
        const auto found = children.find(name);
        return found == children.end() ? nullptr : found->second.get();
    }
    Node* add(const std::string& name, Kind kind, std::string linkTarget = {}) {
        auto& made = children[name];
        made = std::make_unique<Node>(kind, this, std::move(linkTarget));
        return made.get();
    }
};

class Unpacker {
public:
    Unpacker(const std::filesystem::path& folder, const UnpackLimits& limits, std::stop_token stop)
        : limits_(limits), stop_(std::move(stop)) {
        Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root.valid()) refuse();
        open_.emplace_back(&root_, std::move(root));
    }

    void entry(archive* reader, archive_entry* entry) {
        if (stop_.stop_requested() || ++entries_ > limits_.maxEntries) refuse();
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name || archive_entry_hardlink(entry)) refuse();
        const auto parts = nameParts(name, limits_);
        if (parts.size() > limits_.maxDepth + 1) refuse();
        const auto type = archive_entry_filetype(entry);
        if (parts.empty()) {
            if (type == AE_IFDIR) return;  // the unpack folder itself ("./")
            refuse();
        }

        Node& folder = folderOf(parts);
        const int at = open_.back().second.get();
        const std::string& last = parts.back();
        Node* existing = folder.child(last);
        if (existing && !(type == AE_IFDIR && existing->kind == Node::Kind::folder)) refuse();
        switch (type) {
            case AE_IFDIR:
                if (!existing) makeFolder(folder, at, last);
                break;
            case AE_IFREG:
                writeFile(reader, at, last, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
                folder.add(last, Node::Kind::file);
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink_utf8(entry);
                if (!target || std::strlen(target) > limits_.maxLinkTargetBytes) refuse();
                checkLinkTarget(parts, target);
                charge(diskBlock);
                if (::symlinkat(target, at, last.c_str()) != 0) refuse();
                links_.push_back(folder.add(last, Node::Kind::link, target));
                break;
            }
            default:
                refuse();  // devices, pipes, sockets
        }
    }

    // A link's text alone does not tell where it leads: "a/.." is not the folder holding "a" when "a" is itself
    // a link. Once everything is in place, every link must still end inside its own top folder.
    void checkLinks() {
        for (Node* link : links_) {
            resolve(*link, 0);
            if (link->reached.node->top != link->top) refuse();
        }
    }

    // Every folder made, each file having been flushed as it was written.
    void flush() {
        open_.erase(open_.begin() + 1, open_.end());
        flushFolder(root_, open_.front().second.get());
    }

private:
    // The folder an entry goes into, made (with the folders on the way) when missing; its descriptor is left
    // last in `open_`. Folders are entered without following links, and a link or a file on the way is refused,
    // so nothing is written through one.
    Node& folderOf(const std::vector<std::string>& parts) {
        Node* at = &root_;
        for (std::size_t level = 0; level + 1 < parts.size(); ++level) {
            // open_[level] holds `at`: the folders of the previous entry are kept open as far as they are shared.
            Node* next = at->child(parts[level]);
            if (!next) {
                if (++entries_ > limits_.maxEntries) refuse();  // a folder no entry names counts as one
                next = &makeFolder(*at, open_[level].second.get(), parts[level]);
            }
            if (next->kind != Node::Kind::folder) refuse();
            if (open_.size() <= level + 1 || open_[level + 1].first != next) {
                open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(level) + 1, open_.end());
                Descriptor folder(::openat(open_[level].second.get(), parts[level].c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!folder.valid()) refuse();
                open_.emplace_back(next, std::move(folder));
            }
            at = next;
        }
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(parts.size()), open_.end());
        return *at;
    }

    Node& makeFolder(Node& parent, int at, const std::string& name) {
        charge(diskBlock);
        if (::mkdirat(at, name.c_str(), 0755) != 0) refuse();
        return *parent.add(name, Node::Kind::folder);
    }

    void charge(std::uint64_t bytes) {
        if (bytes > limits_.maxTotalBytes - used_) refuse();
        used_ += bytes;
    }

    void writeFile(archive* reader, int folder, const std::string& name, mode_t mode) {
        charge(diskBlock);
        Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.valid()) refuse();
        std::uint64_t size = 0;
        std::uint64_t charged = diskBlock;
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            if (stop_.stop_requested()) refuse();
            const la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
            if (count < 0) refuse();
            if (count == 0) break;
            size += static_cast<std::uint64_t>(count);
            if (size > charged) {
                const std::uint64_t blocks = (size + diskBlock - 1) / diskBlock * diskBlock;
                charge(blocks - charged);
                charged = blocks;
            }
            for (std::size_t done = 0; done < static_cast<std::size_t>(count);) {
                const ssize_t step = ::write(file.get(), buffer.data() + done, static_cast<std::size_t>(count) - done);
                if (step < 0 && errno == EINTR) continue;
                if (step <= 0) refuse();
                done += static_cast<std::size_t>(step);
            }
        }
        // The umask may have narrowed the mode given at creation.
        if (::fchmod(file.get(), mode) != 0) refuse();
        if (::fsync(file.get()) != 0 && errno != EINVAL) refuse();
        if (file.close() != 0) refuse();
    }

    // Where a link leads, as the system follows it; each link's target is read once, whatever leads through it.
    void resolve(Node& link, std::size_t depth) {
        if (link.resolution == Node::Resolution::done) return;
        // A loop, or more links in a row than the system follows.
        if (link.resolution == Node::Resolution::underWay || depth >= maxLinkHops) refuse();
        link.resolution = Node::Resolution::underWay;
        std::size_t hops = 1;
        link.reached = walk(*link.parent, link.target, depth, hops);
        link.hops = hops;
        link.resolution = Node::Resolution::done;
    }

    // Follows `target` from the folder `from`; a part that does not exist is taken as it is written. Leaving
    // the top folder on the way is refused at once.
    Place walk(const Node& from, std::string_view target, std::size_t depth, std::size_t& hops) {
        Place at{&from, 0};
        forEachPart(target, [&](std::string_view part) {
            if (++linkSteps_ > limits_.maxLinkSteps) refuse();
            if (part.empty() || part == ".") return;
            if (part == "..") {
                if (at.missing > 0) {
                    --at.missing;
                } else {
                    if (at.node->parent == &root_) refuse();
                    at.node = at.node->parent;
                }
                return;
            }
            Node* next = at.missing > 0 ? nullptr : at.node->child(std::string(part));
            if (!next) {
                ++at.missing;
            } else if (next->kind == Node::Kind::link) {
                resolve(*next, depth + 1);
                hops += next->hops;
                if (hops > maxLinkHops) refuse();
                at = next->reached;
            } else {
                at = {next, 0};
            }
        });
        return at;
    }

    void flushFolder(const Node& folder, int fd) {
        for (const auto& [name, child] : folder.children) {
            if (child->kind != Node::Kind::folder) continue;
            if (stop_.stop_requested()) refuse();
            Descriptor inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.valid()) refuse();
            flushFolder(*child, inner.get());
        }
        if (::fsync(fd) != 0 && errno != EINVAL) refuse();
    }

    const UnpackLimits& limits_;
    std::stop_token stop_;
    Node root_{Node::Kind::folder, nullptr};
    std::vector<std::pair<Node*, Descriptor>> open_;  // the open folders from the unpack folder down
    std::vector<Node*> links_;
    std::size_t entries_ = 0;
    std::uint64_t used_ = 0;
    std::size_t linkSteps_ = 0;
};

// The zip reader takes the archive's whole central directory into memory before it hands over the first entry,
// so the entry limit is checked first on the records it could find there: every one begins with this
// signature, and counting the signature's every appearance in the file bounds them without trusting the
// archive's own figures. Compressed data holds the four bytes by chance about once in 4 GiB. What cannot be
// read twice (a pipe) is read entry by entry, where the limit applies as each comes.
void refuseMoreRecordsThanEntries(int file, const std::filesystem::path& archivePath, const UnpackLimits& limits,
                                  const std::stop_token& stop) {
    struct stat info{};
    if (::fstat(file, &info) != 0) refuse();
    if (!S_ISREG(info.st_mode)) return;
    constexpr std::string_view signature{"PK\x01\x02", 4};
    std::size_t records = 0;
    const auto count = [&](std::string_view text) {
        for (std::size_t at = text.find(signature); at != std::string_view::npos; at = text.find(signature, at + 1))
            if (++records > limits.maxEntries) refuse();
    };
    const std::size_t keep = signature.size() - 1;
    std::string tail;  // the last bytes before the piece, which may begin a signature the piece ends
    try {
        files::readChunks(file, archivePath, UINT64_MAX, [&](std::string_view piece) {
            if (stop.stop_requested()) refuse();
            count(tail + std::string(piece.substr(0, keep)));  // only signatures across the two can be here
            count(piece);
            tail += piece.substr(piece.size() - std::min(piece.size(), keep));
            tail.erase(0, tail.size() - std::min(tail.size(), keep));
        });
    } catch (const std::system_error&) {
        refuse();
    }
    if (::lseek(file, 0, SEEK_SET) != 0) refuse();
}

}  // namespace

std::uint64_t unpackedBytesAllowed(std::uint64_t packageSize) {
    constexpr std::uint64_t floor = 1 << 20;
    const std::uint64_t ceiling = UnpackLimits{}.maxTotalBytes;
    if (packageSize > ceiling / 10) return ceiling;
    return std::max(packageSize * 10, floor);
}

void unpackPackage(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                   const UnpackLimits& limits, std::stop_token stop) {
    const Descriptor file(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) refuse();
    refuseMoreRecordsThanEntries(file.get(), archivePath, limits, stop);
    const Utf8Locale utf8;
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader || archive_read_support_format_zip(reader.get()) != ARCHIVE_OK) refuse();
    if (archive_read_open_fd(reader.get(), file.get(), 64 * 1024) != ARCHIVE_OK) refuse();
    Unpacker unpacker(folder, limits, std::move(stop));
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) refuse();
        unpacker.entry(reader.get(), entry);
    }
    unpacker.checkLinks();
    unpacker.flush();
}

}  // namespace zel
