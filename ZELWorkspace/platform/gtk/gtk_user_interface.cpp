// The user interface on GTK 4.

#include "platform/gtk/gtk_user_interface.h"

#include "platform/gtk/preview_window.h"

#include "platform/gtk/dialogs.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/window_state.h"

#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace zel::gtk {
namespace {

constexpr const char* mainWindowCssClass = "zel-main-window";

// Black behind the page, so that nothing light flashes before the first paint or beyond the page's edges. The
// menu bar draws its own background in the theme's colours, which follow the appearance: on the black alone, the
// light theme's dark labels could not be read.
void addMainWindowStyle(GdkDisplay* display) {
    static bool added = false;
    if (added || !display) return;
    auto provider = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(),
                                    "window.zel-main-window { background-color: black; }\n"
                                    "window.zel-main-window > menubar { background-color: @theme_bg_color;"
                                    " color: @theme_fg_color; }",
                                    -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    added = true;
}

}  // namespace

GtkUserInterface::GtkUserInterface(GtkApplication* application, const ApplicationOptions& options)
    : application_(retain(application)), options_(options) {
    addApplicationAction("about", [this] {
        std::string name = options_.name;
        if (name.empty())
            if (const char* fallback = g_get_application_name()) name = fallback;
        showAbout(window_, AboutInfo{name, options_.version, iconName_});
    });
    addApplicationAction("quit", [this] { quit(); });
    addApplicationAction("reload", [this] {
        if (onMenuAction_) onMenuAction_(MenuAction::reload);
    });
}

GtkUserInterface::~GtkUserInterface() {
    // Previews still open when the run ends take their temporary folders with them.
    closeAllPreviews();
    if (window_) gtk_window_destroy(window_);
    actionSignals_.clear();
    for (const auto& name : applicationActions_)
        g_action_map_remove_action(G_ACTION_MAP(application_.get()), name.c_str());
}

void GtkUserInterface::addApplicationAction(const char* name, std::function<void()> run) {
    auto action = adopt(g_simple_action_new(name, nullptr));
    actionSignals_.emplace_back(action.get(), Signal<void, GSimpleAction*, GVariant*>::connect(
                                                  action.get(), "activate",
                                                  [run = std::move(run)](GSimpleAction*, GVariant*) { run(); }));
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action.get()));
    applicationActions_.emplace_back(name);
}

void GtkUserInterface::addWindowActions() {
    // Editing goes to the web view of this window only; other windows keep their own editing keys.
    const auto add = [this](const char* name, auto run) {
        auto action = adopt(g_simple_action_new(name, nullptr));
        Signal<void, GSimpleAction*, GVariant*>::connect(action.get(), "activate",
                                                         [run](GSimpleAction*, GVariant*) { run(); });
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action.get()));
    };
    GtkWebView* view = webView_.get();
    add("cut", [view] { view->executeEditingCommand(WEBKIT_EDITING_COMMAND_CUT); });
    add("copy", [view] { view->executeEditingCommand(WEBKIT_EDITING_COMMAND_COPY); });
    add("paste", [view] { view->executeEditingCommand(WEBKIT_EDITING_COMMAND_PASTE); });
    add("select-all", [view] { view->executeEditingCommand(WEBKIT_EDITING_COMMAND_SELECT_ALL); });
    GtkWindow* window = window_;
    add("fullscreen", [window] {
        if (gtk_window_is_fullscreen(window))
            gtk_window_unfullscreen(window);
        else
            gtk_window_fullscreen(window);
    });
}

void GtkUserInterface::setMenuBar(const std::vector<Menu>& menus, std::function<void(MenuAction)> onAction) {
    onMenuAction_ = std::move(onAction);
    auto bar = buildMenuBar(application_.get(), menus);
    gtk_application_set_menubar(application_.get(), G_MENU_MODEL(bar.get()));
}

void GtkUserInterface::setAppearance(Appearance appearance) {
    // WebKitGTK follows this setting for the page's prefers-color-scheme.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", appearance == Appearance::dark, nullptr);
}

std::optional<Size> GtkUserInterface::visibleScreenSize() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    auto monitor = adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    // The work area leaves out panels and docks, as the usable area should.
    if (GDK_IS_X11_MONITOR(monitor.get()))
        gdk_x11_monitor_get_workarea(monitor.get(), &area);
    else
#endif
        gdk_monitor_get_geometry(monitor.get(), &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return Size{area.width, area.height};
}

WebView& GtkUserInterface::createMainWindow(const MainWindowSpec& window, const WebViewSpec& webView,
                                            WebViewDelegate& delegate) {
    if (window_ || webView_) throw std::logic_error("the main window exists already");
    webView_ = std::make_unique<GtkWebView>(webView, delegate);
    autosaveName_ = window.autosaveName;

    window_ = GTK_WINDOW(gtk_application_window_new(application_.get()));
    gtk_window_set_title(window_, window.title.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(window_), window.minimumSize.width, window.minimumSize.height);
    Size size = window.contentSize;
    bool maximized = false;
    if (!autosaveName_.empty()) {
        if (auto state = readWindowState(windowStateFile(options_.identifier, autosaveName_))) {
            size = {state->width, state->height};
            maximized = state->maximized;
        }
    }
    gtk_window_set_default_size(window_, std::max(size.width, window.minimumSize.width),
                                std::max(size.height, window.minimumSize.height));
    if (maximized) gtk_window_maximize(window_);
    if (!iconName_.empty()) gtk_window_set_icon_name(window_, iconName_.c_str());

    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    addMainWindowStyle(gtk_widget_get_display(GTK_WIDGET(window_)));
    gtk_widget_add_css_class(GTK_WIDGET(window_), mainWindowCssClass);
    gtk_window_set_child(window_, webView_->widget());
    addWindowActions();

    // The window's own handlers go with it: GTK drops them when the window is destroyed, which happens at
    // the latest in our destructor.
    Signal<gboolean, GtkWindow*>::connect(window_, "close-request", [this](GtkWindow*) -> gboolean {
        rememberWindowState();
        return FALSE;
    });
    Signal<void, GtkWidget*>::connect(window_, "destroy", [this](GtkWidget*) { window_ = nullptr; });
    return *webView_;
}

void GtkUserInterface::rememberWindowState() noexcept {
    if (!window_ || autosaveName_.empty()) return;
    try {
        WindowState state;
        gtk_window_get_default_size(window_, &state.width, &state.height);
        state.maximized = gtk_window_is_maximized(window_);
        if (state.width <= 0 || state.height <= 0) return;
        writeWindowState(windowStateFile(options_.identifier, autosaveName_), state);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL: the window size could not be remembered: %s\n", error.what());
    }
}

void GtkUserInterface::showMainWindow(bool activate) {
    if (!window_) return;
    if (activate)
        gtk_window_present(window_);
    else
        gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
}

void GtkUserInterface::setIcon(const std::filesystem::path& image) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(image, error)) return;  // the default icon stays
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // GTK 4 takes window icons from the icon theme only; an image in a search path folder is found by name.
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), image.parent_path().c_str());
    iconName_ = image.stem().string();
    gtk_window_set_default_icon_name(iconName_.c_str());
    if (window_) gtk_window_set_icon_name(window_, iconName_.c_str());
}

void GtkUserInterface::alert(const std::string& message, const std::string& informative, bool sheet) {
    showAlert(application_.get(), sheet ? window_ : nullptr, message, informative);
}

void GtkUserInterface::alert(const std::string& message, const std::string& informative, WindowRef parent) {
    showAlert(application_.get(), parentWindow(parent), message, informative);
}

void GtkUserInterface::runAlert(const std::string& message, const std::string& informative,
                                std::function<void()> closed) {
    showAlert(application_.get(), window_, message, informative, std::move(closed));
}

void GtkUserInterface::chooseFiles(const OpenPanel& panel, std::function<void(std::vector<std::string> paths)> done) {
    gtk::chooseFiles(window_, panel, std::move(done));
}

void GtkUserInterface::chooseSaveLocation(const std::string& suggestedName, WindowRef parent,
                                          std::function<void(std::optional<std::string> path)> done) {
    gtk::chooseSaveLocation(parentWindow(parent), suggestedName, std::move(done));
}

bool GtkUserInterface::showPreview(const std::filesystem::path& file, const std::string& name,
                                   const std::filesystem::path& folder, std::function<void(WindowRef window)> save) {
    // The preview's "Deschide în altă aplicație" takes the same road as every other file leaving the program.
    return showPreviewWindow(application_.get(), file, name, folder, std::move(save),
                             [this](const std::filesystem::path& shown, WindowRef window) { openFile(shown, window); });
}

GtkWindow* GtkUserInterface::parentWindow(WindowRef parent) const noexcept {
    if (!parent.native) return window_;
    // A panel may answer after the window it was asked from has closed: only a window still open is used.
    for (GList* item = gtk_application_get_windows(application_.get()); item; item = item->next) {
        if (item->data == parent.native) return GTK_WINDOW(item->data);
    }
    return nullptr;
}

namespace {

void launchDefault(const std::string& uri) {
    GObjectPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default())
        context = adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    GError* error = nullptr;
    g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error);
    GErrorPtr ignored(error);  // nothing to tell the page: the address simply does not open
}

}  // namespace

void GtkUserInterface::openUri(const std::string& uri) {
    // Local files leave only through openFile, which looks at what they are first.
    GCharPtr scheme{g_uri_parse_scheme(uri.c_str())};
    if (!scheme) return;
    if (g_ascii_strcasecmp(scheme.get(), "https") != 0 && g_ascii_strcasecmp(scheme.get(), "http") != 0) return;
    launchDefault(uri);
}

void GtkUserInterface::launchFile(const std::string& uri) { launchDefault(uri); }

void GtkUserInterface::quit() {
    rememberWindowState();
    g_application_quit(G_APPLICATION(application_.get()));
}

void GtkUserInterface::exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors, no atexit handlers: the web process sees its parent go and ends too.
    _exit(status);
}

}  // namespace zel::gtk
