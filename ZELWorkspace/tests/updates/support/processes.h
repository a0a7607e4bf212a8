#pragma once
// Files and processes of the updater tests: reading what another process wrote, and running the relaunch
// script (or any command) to its end or in the background.

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::test {

std::string readFile(const std::filesystem::path& path);

// Polls for a file that another process writes.
bool appears(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Runs a command to its end with only PATH and `environment` ("NAME=value") set; its wait status.
int runToEnd(const std::vector<std::string>& command, const std::string& path = "/usr/bin:/bin",
             const std::vector<std::string>& environment = {});

// Starts a command without waiting for it; its process.
GPid startCommand(const std::vector<std::string>& command);

// Whether the process ended within the limit (then it is reaped).
bool ends(GPid child, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zel::test
