/*
 * Reads files and runs commands for tests that watch other processes. runToEnd() blocks and
 * returns a raw wait status, while startCommand() returns at once and leaves the child for ends()
 * to reap. appears() and ends() poll every 10 ms against a steady clock, so a change of the system
 * time does not alter their limits.
 */
#include "tests/updates/support/processes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <thread>

namespace zel::test {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool appears(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int runToEnd(const std::vector<std::string>& command, const std::string& path,
             const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables{"PATH=" + path};
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // These pointers refer into variables, which must be complete by now: adding to it later could
    // move the strings.
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Stays -1 when the command cannot be started.
    int status = -1;
    if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr))
        ADD_FAILURE() << "cannot start " << command[0];
    return status;
}

GPid startCommand(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid child = 0;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would reap the child itself and waitpid() in ends()
    // could not wait for it.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                       nullptr, &child, nullptr))
        ADD_FAILURE() << "cannot start " << command[0];
    return child;
}

bool ends(GPid child, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // With WNOHANG, 0 means the child is still running.
    while (::waitpid(child, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace zel::test
