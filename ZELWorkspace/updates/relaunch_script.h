#pragma once
// The hand-over to the new version: a small shell script that waits until this process has ended, swaps the
// bundle folders, starts the new executable in its own session and removes the work folder. Its text is fixed;
// every path reaches it as an argument, never inside the text.
//
// The swap is one exchange of the two folders by the program's own tool (so that at every instant a whole
// bundle, old or new, stands at the application's path), and the old bundle is removed only after it. Where
// the file system cannot exchange, it is two renames in one folder, the old bundle kept until the new one is
// in place; a run cut short between those renames leaves no bundle at the path, and the script puts the old
// one back whenever it is started again.

#include "platform/exit_lock.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The executable every bundle holds, relative to the bundle folder.
inline constexpr std::string_view bundleExecutable = "Contents/MacOS/DozorurevavZEL";

// The script, run as: /bin/sh relaunch.sh <exit lock> <new bundle> <bundle to replace> <work folder>
// <updating lock>. It uses the exchange tool of the bundle it replaces (the running program's own).
const std::string& relaunchScriptText();

// The command line that runs the script for this process. The script holds `updatingLock` shared while it
// runs (when that file exists), as the program does while it updates.
std::vector<std::string> relaunchCommand(const std::string& script, const std::string& exitLock,
                                         const std::string& newBundle, const std::string& target,
                                         const std::string& workFolder, const std::string& updatingLock);

// Starts a command in a new session, detached (the child is not waited for and outlives this process), with
// standard input and output on /dev/null. Throws GLibError when it cannot be started.
void startDetached(const std::vector<std::string>& command);

}  // namespace zel
