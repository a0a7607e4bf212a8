// The floor the program's start-up is measured against: a minimal WebKitGTK 6 window, a GTK application window
// holding a web view that loads one page file and writes what the page posts to "diagnostics" to standard
// error the way the program does ("ZEL JavaScript: " and the text). benchmarks/page/start_up.sh times it beside
// the program, on the same page.
//
//   zel_minimal_window PAGE.html

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

void posted(WebKitUserContentManager*, JSCValue* body, gpointer) {
    JSCValue* error = jsc_value_object_get_property(body, "error");
    if (jsc_value_is_string(error)) {
        char* text = jsc_value_to_string(error);
        std::fprintf(stderr, "ZEL JavaScript: %s\n", text);
        std::fflush(stderr);
        g_free(text);
    }
    g_object_unref(error);
}

void activate(GtkApplication* application, gpointer page) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::diagnostics", G_CALLBACK(posted), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "diagnostics", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1380, 940);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(page));
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zel_minimal_window PAGE.html\n");
        return 2;
    }
    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    char* page = g_file_get_uri(file);
    g_object_unref(file);
    GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), page);
    char* arguments[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, arguments);
    g_object_unref(application);
    g_free(page);
    return status;
}
