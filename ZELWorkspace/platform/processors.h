#pragma once
// How many processors this process may keep busy at once.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zel {

// The processors this process may run on: those its affinity allows (taskset, a container's processor set),
// and no more than its control group's processor limit gives (cgroup v2 "cpu.max", its own group's and every
// group's above it). At least one.
std::size_t usableProcessors();

// How many processors a "cpu.max" text allows, rounded up ("150000 100000": 2); nothing for "max" (no limit)
// or a text that cannot be read.
std::optional<std::size_t> cpuMaxProcessors(std::string_view cpuMax);

// The tightest limit of the "cpu.max" files in `group` and in every folder above it up to `hierarchyRoot`,
// both included; nothing when none of them sets one.
std::optional<std::size_t> groupProcessorLimit(const std::filesystem::path& group,
                                               const std::filesystem::path& hierarchyRoot);

}  // namespace zel
