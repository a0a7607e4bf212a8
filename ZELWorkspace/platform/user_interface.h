#pragma once
// The window system as the program's logic sees it: menus, the main window with its web view, appearance,
// alerts, file choosers, handing files and addresses to other applications, and ending the process.

#include "platform/web_view.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

enum class Appearance { dark, light };

// Standard actions the platform carries out itself; `reload` is handed back to the program.
enum class MenuAction { about, quit, cut, copy, paste, selectAll, reload, toggleFullScreen };

struct MenuItem {
    std::string title;                  // empty: a separator
    MenuAction action = MenuAction::about;
    std::string accelerator;            // GTK accelerator text, e.g. "<Control>q", "F11"; empty: none
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct MainWindowSpec {
    std::string title;
    std::string autosaveName;  // where the window's size is remembered
    Size contentSize;
    Size minimumSize;
};

struct WebViewSpec {
    std::vector<std::string> messageHandlers;  // registered in this order
    std::string userScript;                    // injected at document start, top frame only
};

struct FileFilter {
    std::string name;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> patterns;  // file name patterns such as "*.pdf"
};

// A window of the program as panels and alerts attach to it; the empty reference is the main window.
struct WindowRef {
    void* native = nullptr;
};

struct OpenPanel {
    std::string message;  // shown as the panel's title; empty: the platform's own
    bool allowMultiple = false;
    std::vector<FileFilter> filters;
};

class UserInterface {
public:
    virtual ~UserInterface() = default;

    virtual void setMenuBar(const std::vector<Menu>& menus, std::function<void(MenuAction)> onAction) = 0;
    virtual void setAppearance(Appearance appearance) = 0;
    // The usable area of the main screen, when there is one.
    virtual std::optional<Size> visibleScreenSize() const = 0;

    // Builds the main window holding a new web view with a non-persistent data store. The web view lives
    // as long as the user interface.
    virtual WebView& createMainWindow(const MainWindowSpec& window, const WebViewSpec& webView,
                                      WebViewDelegate& delegate) = 0;
    // Shows the main window; `activate` also brings the application in front of others.
    virtual void showMainWindow(bool activate) = 0;
    virtual void setIcon(const std::filesystem::path& image) = 0;

    // A modal alert with a message and an informative text; `sheet` attaches it to the main window.
    virtual void alert(const std::string& message, const std::string& informative, bool sheet) = 0;
    // The same, attached to a given window of the program.
    virtual void alert(const std::string& message, const std::string& informative, WindowRef parent) = 0;
    // A modal alert over the whole program, on the main window: `closed` runs once, when it has been dismissed
    // (or has gone with the window). Callers hold back what must wait for it until then.
    virtual void runAlert(const std::string& message, const std::string& informative,
                          std::function<void()> closed) = 0;
    // A panel for opening files, attached to the main window; `done` gets the chosen paths (empty: cancelled).
    virtual void chooseFiles(const OpenPanel& panel, std::function<void(std::vector<std::string> paths)> done) = 0;
    // A panel for saving a file under a chosen name (folders may be created), attached to `parent`; `done`
    // gets the chosen path, or nothing when cancelled.
    virtual void chooseSaveLocation(const std::string& suggestedName, WindowRef parent,
                                    std::function<void(std::optional<std::string> path)> done) = 0;
    // A preview window of a local file with the buttons "Salvează o copie…" (runs `save` with the preview's
    // window) and "Deschide în altă aplicație". The window owns `folder` and removes it when it closes.
    // False when no preview can be made of the file: nothing is shown and the folder stays.
    virtual bool showPreview(const std::filesystem::path& file, const std::string& name,
                             const std::filesystem::path& folder, std::function<void(WindowRef window)> save) = 0;
    // Hands a web address (https, http) to the user's default application for it; anything else is ignored.
    virtual void openUri(const std::string& uri) = 0;

    // Hands a local file to the user's default application for it, unless the file would run code when opened
    // (a program, a script, a desktop launcher, a package): then an alert on `parent` says so and nothing is
    // opened. Every road that opens a file elsewhere comes through here. True when the file was handed over.
    bool openFile(const std::filesystem::path& file, WindowRef parent = {});

    // Ends the run as the menu's quit does: the main window's size is remembered, then the main loop stops.
    virtual void quit() = 0;
    // Flushes standard output and error and ends the process with `status`.
    [[noreturn]] virtual void exit(int status) = 0;

protected:
    // Opens a local file (a file: address) with its default application; only openFile calls it.
    virtual void launchFile(const std::string& uri) = 0;
};

}  // namespace zel
