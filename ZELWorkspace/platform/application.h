#pragma once
// Runs the platform's application object and its main loop.

#include "platform/user_interface.h"

#include <functional>
#include <string>

namespace zel {

struct ApplicationOptions {
    std::string identifier;  // the bundle identifier
    bool singleInstance = true;  // a second start presents the running window instead of starting again
    std::string name;     // the application's name shown to the user (about panel); empty: the executable's
    std::string version;  // shown in the about panel; empty: none
};

// Runs the main loop until the last window closes. `onLaunch` runs once, when launching has finished, with
// the user interface that lives for the rest of the run. Only argv[0] reaches the toolkit: the program reads
// its own flags.
int runApplication(const char* argv0, const ApplicationOptions& options,
                   std::function<void(UserInterface&)> onLaunch);

}  // namespace zel
