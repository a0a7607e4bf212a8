#pragma once
// A JavaScriptCore context that stands in for the page's window, for running page scripts in unit tests.
//
// The context's global object is `window`. It provides fake timers that the test inspects and fires,
// `window.webkit.messageHandlers.<name>.postMessage` recording every post to a registered handler (any
// other name is undefined there, as in the web view), `addEventListener` and
// `dispatchEvent` on the window, and a page clock (`Date.now()`) and `Math.random()` the test sets.
// JavaScriptCore runs pending promise jobs whenever an evaluation returns, so promises settle between
// two calls of this class; `track` records how a promise settles so that the test can read it back.

#include "app/app_delegate.h"
#include "platform/json.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _JSCContext JSCContext;

namespace zel::test {

class JsContext {
public:
    struct Post {
        std::string handler;
        json::value body;  // the posted value as JSON
    };
    struct Timer {
        int id = 0;
        double delay = 0;
        bool pending = false;  // neither fired nor cleared
    };
    struct Outcome {
        bool threw = false;
        std::string text;  // the value as JSON text ("undefined" when it has none), or the exception's message
    };

    // The page as the program shows it: the handlers are those the program registers.
    explicit JsContext(const std::vector<std::string>& handlers = AppDelegate::messageHandlers());
    ~JsContext();
    JsContext(const JsContext&) = delete;
    JsContext& operator=(const JsContext&) = delete;

    // Runs a script and reports its completion value or its exception.
    Outcome run(std::string_view script);
    // Runs a script that must not throw (std::runtime_error with the exception's message otherwise) and
    // returns its completion value as JSON (undefined as null).
    json::value value(std::string_view script);

    // Every post since the start (or the last clearPosts), in order.
    std::vector<Post> posts();
    void clearPosts();

    // Every timer set so far, in the order it was set.
    std::vector<Timer> timers();
    // The latest timer set; fails the test when there is none.
    Timer lastTimer();
    // Runs a pending timer's function, as the page's event loop would when its delay has passed.
    void fireTimer(int id);

    void setNow(double milliseconds);
    void setRandom(double value);

    // Starts following the promise the expression evaluates to; returns a handle for `settlement`.
    int track(std::string_view promiseExpression);
    // {"state": "pending"}, {"state": "resolved", "value": ...} or {"state": "rejected", "message": ...}
    // (the rejection's message, or its text when it is not an Error).
    json::value settlement(int handle);

private:
    std::unique_ptr<JSCContext, void (*)(JSCContext*)> context_;
};

}  // namespace zel::test
