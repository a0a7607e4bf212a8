#pragma once
// What the window tests share: the application they run in, this run's own folder, and ways to wait on the
// main loop and to find windows, alerts and buttons.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::gtk {

extern GtkApplication* testApplication;
extern std::filesystem::path runFolder;  // this run's own files, so that runs side by side do not meet
inline constexpr const char* applicationId = "ro.zel.workspace.platform-tests";

// Runs the default main context until `done` holds or the limit passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

GtkWindow* windowTitled(std::string_view title);
// The message dialogs open now, as "message|informative".
std::vector<std::string> openAlerts();
void closeAlerts();
// The preview window's buttons, from 0: "Salvează o copie…", "Deschide în altă aplicație".
GtkWidget* previewButton(GtkWindow* window, int index);
std::string fileText(const std::filesystem::path& path);

}  // namespace zel::gtk
