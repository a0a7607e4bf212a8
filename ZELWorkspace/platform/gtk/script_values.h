#pragma once
// Moving values between the page's JavaScript and the program's JSON.

#include "platform/gtk/gobject_ptr.h"
#include "platform/json.h"

#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <string_view>

namespace zel::gtk {

// The JSON value of a page value: nothing for undefined and for what JSON cannot hold (a cycle, a value
// JSON.stringify drops, nesting deeper than json::maxDepth).
std::optional<json::value> jsonOfScriptValue(JSCValue* value);

// What webkit_web_view_call_async_javascript_function is given to run `body` with `arguments` as its
// parameters. WebKit's parameters carry only strings, numbers and string-keyed dictionaries (not Booleans,
// null or arrays), so every argument travels as its JSON text and the body starts by reading it back: the
// page sees exactly the JSON values, whatever their kind.
struct AsyncFunctionCall {
    std::string body;
    GVariantPtr parameters;  // a{sv}, owned (not floating)
};

// Throws std::invalid_argument when a key is not a plain JavaScript identifier ([A-Za-z_$][A-Za-z0-9_$]*)
// or a value cannot be written as JSON (a non-finite number, text that is not valid UTF-8).
AsyncFunctionCall asyncFunctionCall(std::string_view body, const json::object& arguments);

}  // namespace zel::gtk
