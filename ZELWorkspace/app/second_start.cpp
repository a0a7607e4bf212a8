/*
 * Reduces the command lines of the running copy and of a second start to the known flags, and
 * words a message when the two sets differ.
 */
#include "app/second_start.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel::app {
namespace {

constexpr std::array<std::string_view, 4> flags{"--server-staging", "--dev-reload", "--self-test",
                                                "--live-review-check"};

std::string described(const std::vector<std::string>& flags) {
    if (flags.empty()) return "no flags";
    std::string text;
    for (const auto& flag : flags) text += (text.empty() ? "" : " ") + flag;
    return text;
}

}  // namespace

std::vector<std::string> programFlags(const std::vector<std::string>& arguments) {
    std::vector<std::string> present;
    // Looping over the table rather than the arguments is what fixes the order and drops repeats.
    for (const auto flag : flags)
        if (std::find(arguments.begin(), arguments.end(), flag) != arguments.end()) present.emplace_back(flag);
    return present;
}

std::string secondStartNotice(const std::vector<std::string>& running, const std::vector<std::string>& started) {
    const auto runningFlags = programFlags(running);
    const auto startedFlags = programFlags(started);
    // Plain equality therefore compares sets: "--self-test --dev-reload" and "--dev-reload
    // --self-test --dev-reload" both reduce to {"--dev-reload", "--self-test"}, and no notice is
    // given.
    if (runningFlags == startedFlags) return {};
    return "ZEL: the program is already running with " + described(runningFlags) + "; this start with " +
           described(startedFlags) +
           " only brought its window to the front. Close that window to start the program with other flags.";
}

}  // namespace zel::app
