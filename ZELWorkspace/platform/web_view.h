#pragma once
// The embedded web view as the program's logic sees it, and what the web view reports back.

#include "platform/json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The outcome of a script run in the page.
struct ScriptResult {
    bool ok = false;     // false when the script threw or could not run
    json::value value;   // the script's value as JSON (undefined reads as null) when ok
    std::string error;   // the engine's description of the failure when not ok
};

class WebView {
public:
    virtual ~WebView() = default;
    // Runs a script in the page's main frame; its result and any error are ignored.
    virtual void evaluate(std::string_view script) = 0;
    // Runs a script in the page's main frame and reports its value.
    virtual void evaluate(std::string_view script, std::function<void(ScriptResult)> done) = 0;
    // Runs `body` as the body of an async function whose parameters are the keys of `arguments`, and reports
    // the value its promise settles with.
    virtual void callAsyncFunction(std::string_view body, const json::object& arguments,
                                   std::function<void(ScriptResult)> done) = 0;
    // Calls the page function `function` (a fixed expression of the program, such as
    // "window.zelFinance.resolveResponse") with the elements of `arguments`, the compact JSON text of an array,
    // as its arguments. The text crosses as data, handed over without a copy, and is read by the page's
    // JSON.parse, never run as script, so a large reply costs what parsing it costs. Its result and any error
    // are ignored.
    virtual void callWithJsonArguments(std::string_view function, json::Text arguments) = 0;
    // Loads the document at `address`. The program shows its page this way, at the page's own origin, so that
    // the page arrives with the origin's response headers (its content security policy among them).
    virtual void load(std::string_view address) = 0;
    // Shows `html` as the document at `address`, resolving its relative addresses against it. The document
    // gets no response headers, so the program never shows its page this way.
    virtual void loadHtml(std::string_view html, std::string_view address) = 0;
    // Answers the page's own origin (platform/page_origin.h) from the files of `folder`, and nothing outside it.
    virtual void servePageFolder(const std::filesystem::path& folder) = 0;
    // A PNG image of the visible page, or nothing when no snapshot or no PNG could be made.
    virtual void snapshotPng(std::function<void(std::optional<std::string> png)> done) = 0;
};

enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

struct NavigationAction {
    NavigationType type = NavigationType::other;
    std::string url;        // the request's address, empty when it has none
    bool mainFrame = true;  // false for a navigation inside a frame
};

struct FileChooserRequest {
    bool allowMultiple = false;
};

// Implemented by the program; the platform calls it on the main thread and catches nothing from it,
// so implementations never throw.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A message posted with window.webkit.messageHandlers.<handler>.postMessage(body). The body is absent when
    // it could not be read as JSON (too deep, invalid text, undefined).
    virtual void didReceiveScriptMessage(std::string_view handler, std::optional<json::value> body) noexcept = 0;
    virtual void didFinishNavigation() noexcept = 0;
    // True to allow the navigation, false to cancel it.
    virtual bool decidePolicy(const NavigationAction& action) noexcept = 0;
    // A file input of the page asks for files; `done` gets the chosen file paths (empty: cancelled).
    virtual void runOpenPanel(const FileChooserRequest& request,
                              std::function<void(std::vector<std::string> paths)> done) noexcept = 0;
};

}  // namespace zel
