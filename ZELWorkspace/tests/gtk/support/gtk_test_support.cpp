/*
 * Helpers for tests that drive GTK windows: they run the default main loop until a condition
 * holds, search the application's windows and read files back. The window and alert lookups go
 * through the shared testApplication, which starts null and has to be set before they are called.
 * They report the state at the moment of the call, without running the main loop themselves.
 */
#include "gtk/support/gtk_test_support.h"

#include <fstream>
#include <iterator>

namespace zel::gtk {

GtkApplication* testApplication = nullptr;
std::filesystem::path runFolder;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(limit).count();
    // Wakes the blocking iteration now and then, so the deadline is noticed when nothing else happens.
    const guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Checked before the first iteration, so a condition that already holds returns true even with
    // a limit of zero.
    bool met = done();
    while (!met && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(ticker);
    return met;
}

GtkWindow* windowTitled(std::string_view title) {
    for (GList* item = gtk_application_get_windows(testApplication); item; item = item->next) {
        if (std::string_view(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") == title)
            return GTK_WINDOW(item->data);
    }
    return nullptr;
}

std::vector<std::string> openAlerts() {
    std::vector<std::string> alerts;
    for (GList* item = gtk_application_get_windows(testApplication); item; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data)) continue;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(item->data, "text", &text, "secondary-text", &secondary, nullptr);
        alerts.push_back(std::string(text ?: "") + "|" + (secondary ?: ""));
        g_free(text);
        g_free(secondary);
    }
    return alerts;
}

void closeAlerts() {
    // Collected first, because destroying a window takes it out of the application's list while
    // that list is being walked.
    std::vector<GtkWindow*> dialogs;
    for (GList* item = gtk_application_get_windows(testApplication); item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data)) dialogs.push_back(GTK_WINDOW(item->data));
    for (GtkWindow* dialog : dialogs) gtk_window_destroy(dialog);
}

GtkWidget* previewButton(GtkWindow* window, int index) {
    // The button row is taken to be the last child of the window's content widget.
    GtkWidget* buttons = gtk_widget_get_last_child(gtk_window_get_child(window));
    GtkWidget* button = gtk_widget_get_first_child(buttons);
    for (int i = 0; i < index; ++i) button = gtk_widget_get_next_sibling(button);
    return button;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace zel::gtk
