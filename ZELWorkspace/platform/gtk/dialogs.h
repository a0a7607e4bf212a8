#pragma once
// The standard panels: alert, file chooser for opening files, about panel.

#include "platform/user_interface.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel::gtk {

// A modal message with an OK button, closed by its answer. With a parent it is attached to that window
// and goes with it; without one it is modal on its own. It belongs to the application, so the run goes
// on while it is open.
// `closed`, when given, runs once the alert has gone (answered, or destroyed with its parent).
void showAlert(GtkApplication* application, GtkWindow* parent, const std::string& message,
               const std::string& informative, std::function<void()> closed = {});

// A modal open panel for files (no folders); `done` gets the chosen local paths, or none when cancelled.
void chooseFiles(GtkWindow* parent, const OpenPanel& panel, std::function<void(std::vector<std::string> paths)> done);

// A modal save panel with a suggested name; `done` gets the chosen local path, or nothing when cancelled.
void chooseSaveLocation(GtkWindow* parent, const std::string& suggestedName,
                        std::function<void(std::optional<std::string> path)> done);

struct AboutInfo {
    std::string name;
    std::string version;
    std::string iconName;
};
void showAbout(GtkWindow* parent, const AboutInfo& about);

}  // namespace zel::gtk
