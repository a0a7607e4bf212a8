#pragma once
// The standard panels: alert, file chooser for opening files, about panel.

#include "platform/user_interface.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace zel::gtk {

// A modal message with an OK button, closed by its answer. With a parent it is attached to that window
// and goes with it; without one it is modal on its own. It belongs to the application, so the run goes
// on while it is open.
void showAlert(GtkApplication* application, GtkWindow* parent, const std::string& message,
               const std::string& informative);

// A modal open panel for files (no folders); `done` gets the chosen local paths, or none when cancelled.
void chooseFiles(GtkWindow* parent, bool allowMultiple, const std::vector<FileFilter>& filters,
                 std::function<void(std::vector<std::string> paths)> done);

struct AboutInfo {
    std::string name;
    std::string version;
    std::string iconName;
};
void showAbout(GtkWindow* parent, const AboutInfo& about);

}  // namespace zel::gtk
