#pragma once
// The web view on WebKitGTK: a WebKitWebView with the program's message handlers and user script, in a
// session that keeps nothing after the run, reporting navigations, loads and file inputs to the delegate.

#include "platform/gtk/gobject_ptr.h"
#include "platform/user_interface.h"
#include "platform/web_view.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace zel::gtk {

class GtkWebView final : public WebView {
public:
    // Registers the message handlers in the given order. Throws std::invalid_argument when a handler name
    // is given twice.
    GtkWebView(const WebViewSpec& setup, WebViewDelegate& delegate);
    // Answers to calls still running are dropped; the delegate hears nothing more.
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    // The widget to place in a window (the web view keeps its own reference).
    GtkWidget* widget() const noexcept { return GTK_WIDGET(view_.get()); }

    // One of WebKit's editing commands (WEBKIT_EDITING_COMMAND_COPY, ...) on the page's selection.
    void executeEditingCommand(const char* command);

    void evaluate(std::string_view script) override;
    void evaluate(std::string_view script, std::function<void(ScriptResult)> done) override;
    void callAsyncFunction(std::string_view body, const json::object& arguments,
                           std::function<void(ScriptResult)> done) override;
    void callWithJsonArguments(std::string_view function, json::Text arguments) override;
    void load(std::string_view address) override;
    void loadHtml(std::string_view html, std::string_view address) override;
    void servePageFolder(const std::filesystem::path& folder) override;
    void snapshotPng(std::function<void(std::optional<std::string> png)> done) override;

private:
    // Calls into the page leave in the order they were made. A heavy one (a slice of a large reply) takes a turn
    // of the main loop to itself: what comes after it waits for a later turn, so the window keeps drawing and
    // taking input between the slices.
    void send(std::function<void()> call, bool heavy = false);
    void sendWaiting();
    // Sends everything still waiting at once (the page is about to be replaced).
    void sendAllWaiting();
    void callWithJsonSlice(std::string_view function, std::uint64_t reply, json::Text slice, bool last);

    void connectSignals(const std::vector<std::string>& handlers);
    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void runFileChooser(WebKitFileChooserRequest* request);

    WebViewDelegate& delegate_;
    GObjectPtr<GCancellable> lifetime_;  // cancelled on destruction: pending answers then go nowhere
    GObjectPtr<WebKitUserContentManager> contentManager_;
    GObjectPtr<WebKitWebView> view_;
    std::vector<ScopedSignal> signals_;  // disconnected first, before the objects above are released
    struct Waiting {
        std::function<void()> call;
        bool heavy;
    };
    std::deque<Waiting> waiting_;
    guint turn_ = 0;  // the idle source that sends what waits, one turn at a time
    std::uint64_t slicedReplies_ = 0;
};

}  // namespace zel::gtk
