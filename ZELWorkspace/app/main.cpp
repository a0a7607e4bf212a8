// Process entry: one application delegate for the whole run, then the platform's main loop.

#include "app/app_delegate.h"
#include "platform/application.h"

#include <algorithm>

int main(int argc, char** argv) {
    using namespace zel;
    LaunchEnvironment environment = LaunchEnvironment::current(argc, argv);
    FileUserDefaults defaults(environment.places.defaultsFile);

    const auto& arguments = environment.arguments;
    const bool testRun = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--self-test" || argument == "--live-review-check";
    });
    ApplicationOptions options{environment.bundle.identifier, !testRun};

    static AppDelegate* delegate = nullptr;  // lives for the whole run, never released
    delegate = new AppDelegate(std::move(environment), defaults);
    return runApplication(argv[0], options, [](UserInterface& ui) { delegate->applicationDidFinishLaunching(ui); });
}
