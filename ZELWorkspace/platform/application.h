#pragma once
// Runs the platform's application object and its main loop.

#include "platform/user_interface.h"

#include <functional>
#include <string>
#include <vector>

namespace zel {

struct ApplicationOptions {
    std::string identifier;  // the bundle identifier
    bool singleInstance = true;  // a second start presents the running window instead of starting again
    std::string name;     // the application's name shown to the user (about panel); empty: the executable's
    std::string version;  // shown in the about panel; empty: none
    // This start's arguments (without argv[0]), handed to the running copy when there is one.
    std::vector<std::string> arguments;
    // Run in the running copy when another start hands over to it, with that start's arguments: a line for
    // that start's standard error, or nothing. Its window comes to the front either way.
    std::function<std::string(const std::vector<std::string>& arguments)> onSecondStart;
};

// Runs the main loop until the last window closes. `onLaunch` runs once, when launching has finished, with
// the user interface that lives for the rest of the run. The toolkit reads none of the arguments: the program
// reads its own flags.
int runApplication(const char* argv0, const ApplicationOptions& options,
                   std::function<void(UserInterface&)> onLaunch);

}  // namespace zel
