// The standard panels on GTK 4.

#include "platform/gtk/dialogs.h"

#include "platform/gtk/gobject_ptr.h"

#include <memory>
#include <utility>

namespace zel::gtk {

// Builds modal GTK 4 panels that are shown without blocking: each function returns once its panel
// is up, and any answer arrives later from the main loop through a callback. The alert funnels its
// answer through window destruction, so a click on OK and the loss of the parent end on the same
// path. The two choosers are not widgets owned by a window, so each is kept alive by a reference
// stored in its own response handler until it answers. Results leave as local path strings, never
// as GTK objects.
void showAlert(GtkApplication* application, GtkWindow* parent, const std::string& message,
               const std::string& informative, std::function<void()> closed) {
    const auto flags = parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GTK_DIALOG_MODAL;
    // The message goes in as an argument to "%s", so a percent sign in it is shown as text and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    gtk_window_set_application(GTK_WINDOW(dialog), application);
    Signal<void, GtkDialog*, int>::connect(dialog, "response",
                                           [](GtkDialog* self, int) { gtk_window_destroy(GTK_WINDOW(self)); });
    if (closed) {
        // Listening for "destroy" instead of "response" also covers an alert that goes down with
        // its parent and never gets an answer.
        Signal<void, GtkWidget*>::connect(dialog, "destroy", [closed = std::move(closed)](GtkWidget*) mutable {
            // The callback is emptied before it runs, so a repeated "destroy" emission finds
            // nothing left to call.
            if (auto once = std::exchange(closed, {})) once();
        });
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

void chooseFiles(GtkWindow* parent, const OpenPanel& panel, std::function<void(std::vector<std::string> paths)> done) {
    const char* title = panel.message.empty() ? nullptr : panel.message.c_str();
    auto chooser = adopt(gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), panel.allowMultiple);
    for (const auto& filter : panel.filters) {
        GtkFileFilter* fileFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(fileFilter, filter.name.c_str());
        for (const auto& type : filter.mimeTypes) gtk_file_filter_add_mime_type(fileFilter, type.c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(fileFilter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser.get()), fileFilter);
        // The chooser holds its own reference to the filter, so the one from the constructor is
        // released here.
        g_object_unref(fileFilter);
    }

    // The chooser keeps itself alive until it answers: the handler holds the last reference and lets go of
    // it on the answer (the emission holds its own until the handler returns).
    auto self = std::make_shared<GObjectPtr<GtkFileChooserNative>>(retain(chooser.get()));
    Signal<void, GtkNativeDialog*, int>::connect(
        chooser.get(), "response", [self, done = std::move(done)](GtkNativeDialog* dialog, int response) {
            // Moving the reference out breaks the cycle of chooser, handler and reference; `keep`
            // then releases it when the handler returns.
            const auto keep = std::move(*self);
            if (!keep) return;  // answered already
            std::vector<std::string> paths;
            if (response == GTK_RESPONSE_ACCEPT) {
                auto files = adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
                const guint count = g_list_model_get_n_items(files.get());
                for (guint i = 0; i < count; ++i) {
                    auto file = adopt(G_FILE(g_list_model_get_item(files.get(), i)));
                    // A file without a local path gives null and is skipped: of three chosen files
                    // with one remote, two paths are passed on.
                    if (GCharPtr path{g_file_get_path(file.get())}) paths.emplace_back(path.get());
                }
            }
            // Also reached on cancel, with an empty list; an accepted choice of only non-local
            // files looks the same to the caller.
            done(std::move(paths));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
}

void chooseSaveLocation(GtkWindow* parent, const std::string& suggestedName,
                        std::function<void(std::optional<std::string> path)> done) {
    auto chooser = adopt(gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser.get()), suggestedName.c_str());

    // A second reference on the heap, since `chooser` drops its own when this function returns,
    // before the user has answered.
    auto self = std::make_shared<GObjectPtr<GtkFileChooserNative>>(retain(chooser.get()));
    Signal<void, GtkNativeDialog*, int>::connect(
        chooser.get(), "response", [self, done = std::move(done)](GtkNativeDialog* dialog, int response) {
            const auto keep = std::move(*self);
            if (!keep) return;  // answered already
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                if (file) {
                    // The assignment copies the characters before `local` frees them; a non-local
                    // file leaves `path` empty, as a cancel does.
                    if (GCharPtr local{g_file_get_path(file.get())}) path = local.get();
                }
            }
            done(std::move(path));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
}

void showAbout(GtkWindow* parent, const AboutInfo& about) {
    // Empty strings become null, leaving that property unset. The pointers belong to `about`, so
    // the parameter must stay a reference: a copy would be gone before the call below.
    const auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
    gtk_show_about_dialog(parent, "program-name", text(about.name), "version", text(about.version), "logo-icon-name",
                          text(about.iconName), nullptr);
}

}  // namespace zel::gtk
