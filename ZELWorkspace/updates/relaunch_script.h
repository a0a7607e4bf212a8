#pragma once
// The hand-over to the new version: a small shell script that waits for this process to end, swaps the
// bundle folders (the old one kept until the new one is in place), starts the new executable in its own
// session and removes the work folder. Its text is fixed; every path reaches it as an argument, never
// inside the text.

#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The executable every bundle holds, relative to the bundle folder.
inline constexpr std::string_view bundleExecutable = "Contents/MacOS/DozorurevavZEL";

// The script, run as: /bin/sh relaunch.sh <pid> <new bundle> <bundle to replace> <work folder>.
const std::string& relaunchScriptText();

// The command line that runs the script for this process.
std::vector<std::string> relaunchCommand(const std::string& script, long processId, const std::string& newBundle,
                                         const std::string& target, const std::string& workFolder);

// Starts a command in a new session, detached (the child is not waited for and outlives this process), with
// standard input and output on /dev/null. Throws GLibError when it cannot be started.
void startDetached(const std::vector<std::string>& command);

}  // namespace zel
