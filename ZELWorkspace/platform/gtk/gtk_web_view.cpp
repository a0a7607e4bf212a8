// The web view on WebKitGTK.

#include "platform/gtk/gtk_web_view.h"

#include "platform/gtk/async_call.h"
#include "platform/gtk/page_scheme.h"
#include "platform/gtk/script_values.h"
#include "platform/text_variant.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace zel::gtk {
namespace {

NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationType::other;
    }
    return NavigationType::other;
}

// What a finished script call gives: its value as JSON (undefined as null), or why there is none.
ScriptResult scriptResultOf(JSCValue* value, GError* error) {
    GObjectPtr<JSCValue> held(value);
    ScriptResult result;
    if (error) {
        result.error = error->message;
        return result;
    }
    if (!value || jsc_value_is_undefined(value)) {
        result.ok = true;
        return result;
    }
    if (auto json = jsonOfScriptValue(value)) {
        result.ok = true;
        result.value = std::move(*json);
    } else {
        result.error = "The script's value cannot be represented as JSON.";
    }
    return result;
}

template <class Finish>
auto scriptCallback(std::function<void(ScriptResult)> done, Finish finishCall) {
    return [done = std::move(done), finishCall](GObject* source, GAsyncResult* asyncResult) {
        GError* error = nullptr;
        JSCValue* value = finishCall(WEBKIT_WEB_VIEW(source), asyncResult, &error);
        GErrorPtr heldError(error);
        done(scriptResultOf(value, error));
    };
}

}  // namespace

GtkWebView::GtkWebView(const WebViewSpec& setup, WebViewDelegate& delegate)
    : delegate_(delegate),
      lifetime_(adopt(g_cancellable_new())),
      contentManager_(adopt(webkit_user_content_manager_new())) {
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(webkit_user_script_new(
        setup.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr), &webkit_user_script_unref);
    webkit_user_content_manager_add_script(contentManager_.get(), script.get());

    // Nothing of the session (cookies, storage, cache) outlives the run.
    auto session = adopt(webkit_network_session_new_ephemeral());
    view_ = adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", contentManager_.get(),
                                               "network-session", session.get(), nullptr)));
    const GdkRGBA black{0.0f, 0.0f, 0.0f, 1.0f};
    webkit_web_view_set_background_color(view_.get(), &black);

    connectSignals(setup.messageHandlers);
}

GtkWebView::~GtkWebView() {
    if (turn_ != 0) g_source_remove(turn_);  // what still waits goes nowhere
    g_cancellable_cancel(lifetime_.get());
    stopServingPageFolder(view_.get());
}

void GtkWebView::connectSignals(const std::vector<std::string>& handlers) {
    WebKitUserContentManager* manager = contentManager_.get();
    WebKitWebView* view = view_.get();

    // Each handler is connected before it is registered, so no message can come before its handler.
    for (const auto& name : handlers) {
        const std::string signal = "script-message-received::" + name;
        const gulong id = Signal<void, WebKitUserContentManager*, JSCValue*>::connect(
            manager, signal.c_str(), [this, name](WebKitUserContentManager*, JSCValue* body) {
                delegate_.didReceiveScriptMessage(name, jsonOfScriptValue(body));
            });
        signals_.emplace_back(manager, id);
        if (!webkit_user_content_manager_register_script_message_handler(manager, name.c_str(), nullptr))
            throw std::invalid_argument("the message handler \"" + name + "\" is registered twice");
    }

    using PolicySignal = Signal<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>;
    signals_.emplace_back(view, PolicySignal::connect(view, "decide-policy",
                                                      [this](WebKitWebView*, WebKitPolicyDecision* decision,
                                                             WebKitPolicyDecisionType type) {
                                                          return decidePolicy(decision, type);
                                                      }));

    using LoadSignal = Signal<void, WebKitWebView*, WebKitLoadEvent>;
    signals_.emplace_back(view, LoadSignal::connect(view, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
                              if (event == WEBKIT_LOAD_FINISHED) delegate_.didFinishNavigation();
                          }));

    using FileChooserSignal = Signal<gboolean, WebKitWebView*, WebKitFileChooserRequest*>;
    signals_.emplace_back(view, FileChooserSignal::connect(view, "run-file-chooser",
                                                           [this](WebKitWebView*, WebKitFileChooserRequest* request) {
                                                               runFileChooser(request);
                                                               return gboolean(TRUE);
                                                           }));
}

gboolean GtkWebView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response is shown only as what the view can show; anything else (an HTML text served as
        // application/octet-stream among them) is neither sniffed into a page nor downloaded.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    bool allow = false;  // a navigation that cannot be described is refused
    try {
        WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationAction action;
        action.type = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
        if (WebKitURIRequest* request = webkit_navigation_action_get_request(navigation))
            if (const char* uri = webkit_uri_request_get_uri(request)) action.url = uri;
        // WebKitGTK does not tell which frame a navigation happens in: every one is reported as the main frame's.
        action.mainFrame = true;
        allow = delegate_.decidePolicy(action);
    } catch (...) {
        reportCallbackFailure("deciding a navigation");
    }
    if (allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWebView::runFileChooser(WebKitFileChooserRequest* request) {
    // The request stays alive until answered; dropping it unanswered cancels it.
    auto pending = std::make_shared<GObjectPtr<WebKitFileChooserRequest>>(retain(request));
    FileChooserRequest chooser;
    chooser.allowMultiple = webkit_file_chooser_request_get_select_multiple(request);
    delegate_.runOpenPanel(chooser, [pending](std::vector<std::string> paths) {
        auto request = std::move(*pending);
        if (!request) return;  // answered already
        if (paths.empty()) {
            webkit_file_chooser_request_cancel(request.get());
            return;
        }
        std::vector<const char*> files;
        files.reserve(paths.size() + 1);
        for (const auto& path : paths) files.push_back(path.c_str());
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request.get(), files.data());
    });
}

void GtkWebView::executeEditingCommand(const char* command) {
    webkit_web_view_execute_editing_command(view_.get(), command);
}

void GtkWebView::evaluate(std::string_view script) {
    send([this, script = std::string(script)] {
        webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkWebView::evaluate(std::string_view script, std::function<void(ScriptResult)> done) {
    send([this, script = std::string(script), done = std::move(done)]() mutable {
        auto finish = scriptCallback(std::move(done), &webkit_web_view_evaluate_javascript_finish);
        using Call = PendingCall<decltype(finish)>;
        webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, lifetime_.get(), &Call::ready,
                                            Call::create(lifetime_.get(), std::move(finish)));
    });
}

void GtkWebView::callAsyncFunction(std::string_view body, const json::object& arguments,
                                   std::function<void(ScriptResult)> done) {
    std::optional<AsyncFunctionCall> call;
    try {
        call = asyncFunctionCall(body, arguments);
    } catch (const std::invalid_argument& error) {
        ScriptResult refused;
        refused.error = error.what();
        done(std::move(refused));
        return;
    }
    auto shared = std::make_shared<AsyncFunctionCall>(std::move(*call));
    send([this, shared, done = std::move(done)]() mutable {
        auto finish = scriptCallback(std::move(done), &webkit_web_view_call_async_javascript_function_finish);
        using Call = PendingCall<decltype(finish)>;
        webkit_web_view_call_async_javascript_function(
            view_.get(), shared->body.data(), static_cast<gssize>(shared->body.size()), shared->parameters.get(),
            nullptr, nullptr, lifetime_.get(), &Call::ready, Call::create(lifetime_.get(), std::move(finish)));
    });
}

void GtkWebView::callWithJsonArguments(std::string_view function, json::Text arguments) {
    // The page's JSON.parse reads a string far faster than the script engine compiles the same value as a
    // literal; the text goes over as it is, as a string variant over its own buffer. The web engine copies and
    // converts that string on the main thread, a few milliseconds a megabyte, so a large reply goes over in
    // slices, one a turn of the main loop, which the page joins before it parses them.
    const std::vector<std::size_t> ends = sliceEnds(arguments.view());
    if (ends.size() == 1) {
        auto text = std::make_shared<json::Text>(std::move(arguments));
        send([this, function = std::string(function), text] {
            GVariant* argument = stringVariant(std::move(*text));
            if (!argument) return;
            std::string body = function + "(...JSON.parse(argumentsText));";
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "argumentsText", argument);
            GVariantPtr parameters(g_variant_ref_sink(g_variant_builder_end(&builder)));
            webkit_web_view_call_async_javascript_function(view_.get(), body.data(), static_cast<gssize>(body.size()),
                                                           parameters.get(), nullptr, nullptr, nullptr, nullptr,
                                                           nullptr);
        });
        return;
    }
    const std::uint64_t reply = ++slicedReplies_;
    auto text = std::make_shared<json::Text>(std::move(arguments));
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        const bool last = end == text->size();
        send([this, function = std::string(function), reply, text, start, end, last] {
            callWithJsonSlice(function, reply, text->slice(start, end - start), last);
        }, true);
        start = end;
    }
}

void GtkWebView::callWithJsonSlice(std::string_view function, std::uint64_t reply, json::Text slice, bool last) {
    GVariant* argument = stringVariant(std::move(slice));
    if (!argument) return;
    // The slices wait in the page under the reply's number, on a property no page script names by chance; the
    // last one joins them, parses the whole and calls the page function. A page loaded between two slices has
    // an unfinished reply, which does not parse and is dropped.
    std::string body = "const key = Symbol.for('zel.replySlices'); const waiting = window[key] || (window[key] = {});";
    if (last) {
        body += "const text = (waiting[reply] || '') + slice; delete waiting[reply];";
        body += std::string(function) + "(...JSON.parse(text));";
    } else {
        body += "waiting[reply] = (waiting[reply] || '') + slice;";
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "slice", argument);
    g_variant_builder_add(&builder, "{sv}", "reply", g_variant_new_uint64(reply));
    GVariantPtr parameters(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(view_.get(), body.data(), static_cast<gssize>(body.size()),
                                                   parameters.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::send(std::function<void()> call, bool heavy) {
    if (waiting_.empty() && turn_ == 0) {
        call();
        if (!heavy) return;
    } else {
        waiting_.push_back({std::move(call), heavy});
    }
    if (turn_ == 0) {
        // After the input and drawing the main loop has to do, and only once per turn.
        turn_ = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<GtkWebView*>(self)->sendWaiting();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
    }
}

void GtkWebView::sendWaiting() {
    // Calls that are not heavy go together; a heavy one ends the turn.
    while (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            next.call();
        } catch (...) {
            reportCallbackFailure("calling the page");
        }
        if (next.heavy) return;
    }
    g_source_remove(turn_);
    turn_ = 0;
}

void GtkWebView::sendAllWaiting() {
    while (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        next.call();
    }
    if (turn_ != 0) g_source_remove(turn_);
    turn_ = 0;
}

void GtkWebView::load(std::string_view address) {
    sendAllWaiting();  // what was sent to the page before reaches it before the page is replaced
    const std::string text(address);
    webkit_web_view_load_uri(view_.get(), text.c_str());
}

void GtkWebView::loadHtml(std::string_view html, std::string_view address) {
    sendAllWaiting();
    const std::string text(html);
    const std::string base(address);
    webkit_web_view_load_html(view_.get(), text.c_str(), base.c_str());
}

void GtkWebView::servePageFolder(const std::filesystem::path& folder) {
    zel::gtk::servePageFolder(view_.get(), folder);
}

void GtkWebView::snapshotPng(std::function<void(std::optional<std::string> png)> done) {
    auto finish = [done = std::move(done)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GObjectPtr<GdkTexture> texture(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
        GErrorPtr heldError(error);
        std::optional<std::string> png;
        if (texture) {
            if (GBytesPtr bytes{gdk_texture_save_to_png_bytes(texture.get())}) {
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
                if (data && size > 0) png.emplace(data, size);
            }
        }
        done(std::move(png));
    };
    using Call = PendingCall<decltype(finish)>;
    webkit_web_view_get_snapshot(view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 lifetime_.get(), &Call::ready, Call::create(lifetime_.get(), std::move(finish)));
}

}  // namespace zel::gtk
