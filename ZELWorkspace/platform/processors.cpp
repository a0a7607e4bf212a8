// The processors this process may use: its affinity and its control group's limit.

#include "platform/processors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel {
namespace {

std::optional<std::string> textOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::uint64_t> numberOf(std::string_view text)
{
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::size_t affinityProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());  // a mask wider than cpu_set_t
    return std::max(1, CPU_COUNT(&set));
}

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, new lines and backslashes as \ooo.
std::string unescapedMountPath(std::string_view field)
{
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int code = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                const char digit = field[i + k];
                octal = octal && digit >= '0' && digit <= '7';
                code = code * 8 + (digit - '0');
            }
            if (octal) {
                path += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// This process's cgroup v2 group as a folder, and the folder of the hierarchy's root as mounted here.
struct Group {
    std::filesystem::path folder;
    std::filesystem::path root;
};

std::optional<Group> ownGroup()
{
    // "0::/path" is the line of the unified (v2) hierarchy.
    const auto cgroups = textOf("/proc/self/cgroup");
    if (!cgroups)
        return std::nullopt;
    std::optional<std::string> path;
    std::istringstream lines(*cgroups);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    if (!path)
        return std::nullopt;

    // The mount of that hierarchy: "id parent major:minor root mount-point options … - cgroup2 source options".
    const auto mounts = textOf("/proc/self/mountinfo");
    if (!mounts)
        return std::nullopt;
    std::istringstream mountLines(*mounts);
    for (std::string line; std::getline(mountLines, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        root = unescapedMountPath(root);
        // The group lies in the mounted part of the hierarchy only when its path begins with the mount's root.
        const std::filesystem::path relative = std::filesystem::path(*path).lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            continue;
        const std::filesystem::path mounted = unescapedMountPath(mountPoint);
        return Group{(mounted / relative).lexically_normal(), mounted};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cpuMaxProcessors(std::string_view cpuMax)
{
    // "$MAX $PERIOD": the time the group may run in each period, over all its processors, or "max".
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' '))
        cpuMax.remove_suffix(1);
    const std::size_t blank = cpuMax.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const auto quota = numberOf(cpuMax.substr(0, blank));
    const auto period = numberOf(cpuMax.substr(blank + 1));
    if (!quota || !period || *period == 0)
        return std::nullopt;  // "max", or not a limit this program can read
    return std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
}

std::optional<std::size_t> groupProcessorLimit(const std::filesystem::path& group,
                                               const std::filesystem::path& hierarchyRoot)
{
    std::optional<std::size_t> tightest;
    const std::filesystem::path root = hierarchyRoot.lexically_normal();
    std::filesystem::path folder = group.lexically_normal();
    while (true) {
        if (const auto text = textOf(folder / "cpu.max"))
            if (const auto limit = cpuMaxProcessors(*text))
                tightest = std::min(tightest.value_or(*limit), *limit);
        if (folder == root || folder == folder.parent_path())
            return tightest;
        folder = folder.parent_path();
    }
}

std::size_t usableProcessors()
{
    std::size_t processors = affinityProcessors();
    if (const auto group = ownGroup())
        if (const auto limit = groupProcessorLimit(group->folder, group->root))
            processors = std::min(processors, *limit);
    return std::max<std::size_t>(1, processors);
}

}  // namespace zel
