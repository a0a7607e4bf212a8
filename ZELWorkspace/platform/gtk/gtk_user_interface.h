#pragma once
// The user interface on GTK 4: the application's menu bar and actions, the main window holding the web
// view, appearance, panels, and handing addresses to other applications.

#include "platform/application.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/user_interface.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::gtk {

class GtkUserInterface final : public UserInterface {
public:
    // Adds the application actions "about", "quit" and "reload" to `application`, which must be registered.
    GtkUserInterface(GtkApplication* application, const ApplicationOptions& options);
    // Closes the previews still open (removing their folders), removes the actions and closes the main window
    // if it is still open.
    ~GtkUserInterface() override;
    GtkUserInterface(const GtkUserInterface&) = delete;
    GtkUserInterface& operator=(const GtkUserInterface&) = delete;

    void setMenuBar(const std::vector<Menu>& menus, std::function<void(MenuAction)> onAction) override;
    void setAppearance(Appearance appearance) override;
    std::optional<Size> visibleScreenSize() const override;

    // Throws std::logic_error when the main window exists already.
    WebView& createMainWindow(const MainWindowSpec& window, const WebViewSpec& webView,
                              WebViewDelegate& delegate) override;
    // `activate` presents the window, asking the window manager for focus; otherwise the window is only
    // shown, and the window manager decides whether it takes focus.
    void showMainWindow(bool activate) override;
    // Looks `image` up as an icon named after its file name without extension, in its own folder.
    void setIcon(const std::filesystem::path& image) override;

    void alert(const std::string& message, const std::string& informative, bool sheet) override;
    void alert(const std::string& message, const std::string& informative, WindowRef parent) override;
    void runAlert(const std::string& message, const std::string& informative, std::function<void()> closed) override;
    void chooseFiles(const OpenPanel& panel, std::function<void(std::vector<std::string> paths)> done) override;
    void chooseSaveLocation(const std::string& suggestedName, WindowRef parent,
                            std::function<void(std::optional<std::string> path)> done) override;
    bool showPreview(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& folder,
                     std::function<void(WindowRef window)> save) override;
    // Web addresses only (https, http); local files go through openFile.
    void openUri(const std::string& uri) override;
    void quit() override;
    [[noreturn]] void exit(int status) override;

    // The main window while it is open (closing destroys it), else null.
    GtkWindow* mainWindow() const noexcept { return window_; }

protected:
    void launchFile(const std::string& uri) override;

private:
    void addApplicationAction(const char* name, std::function<void()> run);
    void addWindowActions();
    void rememberWindowState() noexcept;
    // The window a panel or alert attaches to: the given one while it is open (else none), or the main window.
    GtkWindow* parentWindow(WindowRef parent) const noexcept;

    GObjectPtr<GtkApplication> application_;
    ApplicationOptions options_;
    std::function<void(MenuAction)> onMenuAction_;
    std::string iconName_;
    std::vector<std::string> applicationActions_;
    std::vector<ScopedSignal> actionSignals_;
    std::unique_ptr<GtkWebView> webView_;
    GtkWindow* window_ = nullptr;  // cleared when the window is destroyed (closing it destroys it)
    std::string autosaveName_;
};

}  // namespace zel::gtk
