#pragma once
// The hand-over to the new version: a small shell script that waits until this process has ended, swaps the
// bundle folders (two renames in one folder, the old bundle kept until the new one is in place), starts the
// new executable in its own session and removes the work folder. Its text is fixed; every path reaches it as
// an argument, never inside the text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The executable every bundle holds, relative to the bundle folder.
inline constexpr std::string_view bundleExecutable = "Contents/MacOS/DozorurevavZEL";

// The script, run as: /bin/sh relaunch.sh <exit lock> <new bundle> <bundle to replace> <work folder>.
const std::string& relaunchScriptText();

// The command line that runs the script for this process.
std::vector<std::string> relaunchCommand(const std::string& script, const std::string& exitLock,
                                         const std::string& newBundle, const std::string& target,
                                         const std::string& workFolder);

// An exclusive lock on a file, taken by this process and, once kept, held until the process ends: the script
// waits for it. Unlike a process number, which the system may give to another process, the lock goes only
// when this process does. Not inherited by child processes.
class ExitLock {
public:
    // Creates the file and locks it; throws std::system_error when either fails.
    explicit ExitLock(const std::filesystem::path& file);
    ~ExitLock();  // unlocks, unless kept
    ExitLock(const ExitLock&) = delete;
    ExitLock& operator=(const ExitLock&) = delete;
    void keepUntilExit() { fd_ = -1; }

private:
    int fd_;
};

// Starts a command in a new session, detached (the child is not waited for and outlives this process), with
// standard input and output on /dev/null. Throws GLibError when it cannot be started.
void startDetached(const std::vector<std::string>& command);

}  // namespace zel
