// The application object and main loop on GTK 4.

#include "platform/application.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_user_interface.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zel {

int runApplication(const char* argv0, const ApplicationOptions& options,
                   std::function<void(UserInterface&)> onLaunch) {
    using namespace gtk;
    if (!g_application_id_is_valid(options.identifier.c_str())) {
        std::fprintf(stderr, "ZEL: \"%s\" is not a valid application identifier\n", options.identifier.c_str());
        return 1;
    }
    if (!options.name.empty()) g_set_application_name(options.name.c_str());

    // GtkApplication tracks its windows and ends the run when the last one closes. A start hands its command
    // line to the running copy (and with no registered options GLib passes every argument on unread), so the
    // running copy can tell it what became of its flags.
    auto flags = options.singleInstance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    auto application = adopt(gtk_application_new(
        options.identifier.c_str(), static_cast<GApplicationFlags>(flags | G_APPLICATION_HANDLES_COMMAND_LINE)));
    std::unique_ptr<GtkUserInterface> userInterface;
    const auto launchOrPresent = [&](GApplicationCommandLine* commandLine) {
        if (userInterface) {
            // Another start of the program, handed over to this one.
            if (commandLine && options.onSecondStart) {
                std::vector<std::string> arguments;
                gchar** argv = g_application_command_line_get_arguments(commandLine, nullptr);
                for (gchar** argument = argv && *argv ? argv + 1 : argv; argument && *argument; ++argument)
                    arguments.emplace_back(*argument);
                g_strfreev(argv);
                const std::string line = options.onSecondStart(arguments);
                if (!line.empty()) g_application_command_line_printerr(commandLine, "%s\n", line.c_str());
            }
            userInterface->showMainWindow(true);
            return;
        }
        gtk_window_set_default_icon_name(options.identifier.c_str());
        userInterface = std::make_unique<GtkUserInterface>(application.get(), options);
        try {
            onLaunch(*userInterface);
        } catch (...) {
            reportCallbackFailure("launching");
        }
    };
    Signal<void, GApplication*>::connect(application.get(), "activate",
                                         [&](GApplication*) { launchOrPresent(nullptr); });
    Signal<int, GApplication*, GApplicationCommandLine*>::connect(
        application.get(), "command-line", [&](GApplication*, GApplicationCommandLine* commandLine) {
            launchOrPresent(commandLine);
            return 0;
        });

    std::vector<char*> arguments{const_cast<char*>(argv0)};
    for (const auto& argument : options.arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(application.get()), static_cast<int>(arguments.size() - 1), arguments.data());
    userInterface.reset();
    return status;
}

}  // namespace zel
