// The application object and main loop on GTK 4.

#include "platform/application.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_user_interface.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

namespace zel {

int runApplication(const char* argv0, const ApplicationOptions& options,
                   std::function<void(UserInterface&)> onLaunch) {
    using namespace gtk;
    if (!g_application_id_is_valid(options.identifier.c_str())) {
        std::fprintf(stderr, "ZEL: \"%s\" is not a valid application identifier\n", options.identifier.c_str());
        return 1;
    }
    if (!options.name.empty()) g_set_application_name(options.name.c_str());

    // GtkApplication tracks its windows and ends the run when the last one closes.
    auto application = adopt(gtk_application_new(
        options.identifier.c_str(), options.singleInstance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
    std::unique_ptr<GtkUserInterface> userInterface;
    Signal<void, GApplication*>::connect(application.get(), "activate", [&](GApplication*) {
        if (userInterface) {
            // Another start of the program, handed over to this one.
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
    });

    char* arguments[] = {const_cast<char*>(argv0), nullptr};
    const int status = g_application_run(G_APPLICATION(application.get()), 1, arguments);
    userInterface.reset();
    return status;
}

}  // namespace zel
