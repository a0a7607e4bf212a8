#include "app/support/js_context.h"


#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <stdexcept>

namespace zel::test {
namespace {

// The page's surroundings, written in JavaScript so that they behave like the browser's own objects.
constexpr std::string_view environment = R"JS(
globalThis.window = globalThis;
window.__test = { posts: [], timers: [], listeners: {}, settlements: [], now: 0, random: 0.5 };
Date.now = () => window.__test.now;
Math.random = () => window.__test.random;
window.setTimeout = (callback, delay, ...args) => {
  window.__test.timers.push({ callback, args, delay: Number(delay ?? 0), pending: true });
  return window.__test.timers.length;
};
window.clearTimeout = (id) => {
  const timer = window.__test.timers[id - 1];
  if (timer !== undefined) timer.pending = false;
};
window.__test.fire = (id) => {
  const timer = window.__test.timers[id - 1];
  if (timer === undefined || !timer.pending) throw new Error("timer " + id + " is not pending");
  timer.pending = false;
  timer.callback(...timer.args);
};
window.addEventListener = (type, listener) => {
  (window.__test.listeners[type] ??= []).push(listener);
};
window.dispatchEvent = (event) => {
  for (const listener of window.__test.listeners[event.type] ?? []) listener(event);
  return true;
};
// Like the web view's, only the registered handlers exist: posting to any other name throws.
window.webkit = { messageHandlers: {} };
window.__test.register = (handler) => {
  window.webkit.messageHandlers[handler] = {
    postMessage: (body) => {
      window.__test.posts.push({ handler, body: JSON.stringify(body) ?? "null" });
    }
  };
};
window.__test.track = (promise) => {
  const settlement = { state: "pending" };
  window.__test.settlements.push(settlement);
  Promise.resolve(promise).then(
    (value) => { settlement.state = "resolved"; settlement.value = value; },
    (error) => {
      settlement.state = "rejected";
      settlement.message = error instanceof Error ? error.message : String(error);
    });
  return window.__test.settlements.length - 1;
};
)JS";

void releaseContext(JSCContext* context) { g_object_unref(context); }

using ValuePtr = std::unique_ptr<JSCValue, decltype([](JSCValue* v) { g_object_unref(v); })>;
using TextPtr = std::unique_ptr<char, decltype([](char* t) { g_free(t); })>;

json::value parsed(const std::string& text) {
    std::optional<json::value> value = json::parse(text);
    if (!value) throw std::runtime_error("not JSON: " + text);
    return *value;
}

}  // namespace

JsContext::JsContext(const std::vector<std::string>& handlers) : context_(jsc_context_new(), releaseContext) {
    value(environment);
    for (const std::string& handler : handlers)
        value("window.__test.register(" + json::serialize(json::value(handler)).value() + ")");
}

JsContext::~JsContext() = default;

JsContext::Outcome JsContext::run(std::string_view script) {
    ValuePtr result(jsc_context_evaluate(context_.get(), script.data(), static_cast<gssize>(script.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
        Outcome outcome{true, jsc_exception_get_message(exception)};
        jsc_context_clear_exception(context_.get());
        return outcome;
    }
    TextPtr text(result ? jsc_value_to_json(result.get(), 0) : nullptr);
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
        Outcome outcome{true, jsc_exception_get_message(exception)};
        jsc_context_clear_exception(context_.get());
        return outcome;
    }
    return {false, text ? std::string(text.get()) : "undefined"};
}

json::value JsContext::value(std::string_view script) {
    Outcome outcome = run(script);
    if (outcome.threw) throw std::runtime_error("script threw: " + outcome.text);
    return outcome.text == "undefined" ? json::value(nullptr) : parsed(outcome.text);
}

std::vector<JsContext::Post> JsContext::posts() {
    std::vector<Post> posts;
    const json::value recorded = value("window.__test.posts");
    for (const json::value& post : recorded.as_array()) {
        posts.push_back({std::string(post.at("handler").as_string()), parsed(std::string(post.at("body").as_string()))});
    }
    return posts;
}

void JsContext::clearPosts() { value("window.__test.posts = []; undefined"); }

std::vector<JsContext::Timer> JsContext::timers() {
    std::vector<Timer> timers;
    int id = 0;
    const json::value recorded = value("window.__test.timers");
    for (const json::value& timer : recorded.as_array()) {
        timers.push_back({++id, timer.at("delay").to_number<double>(), timer.at("pending").as_bool()});
    }
    return timers;
}

JsContext::Timer JsContext::lastTimer() {
    std::vector<Timer> all = timers();
    if (all.empty()) {
        ADD_FAILURE() << "no timer was set";
        return {};
    }
    return all.back();
}

void JsContext::fireTimer(int id) { value("window.__test.fire(" + std::to_string(id) + ")"); }

void JsContext::setNow(double milliseconds) {
    value("window.__test.now = " + json::serialize(json::value(milliseconds)).value());
}

void JsContext::setRandom(double random) {
    value("window.__test.random = " + json::serialize(json::value(random)).value());
}

int JsContext::track(std::string_view promiseExpression) {
    return static_cast<int>(value("window.__test.track(" + std::string(promiseExpression) + ")").to_number<int>());
}

json::value JsContext::settlement(int handle) {
    return value("window.__test.settlements[" + std::to_string(handle) + "]");
}

}  // namespace zel::test
