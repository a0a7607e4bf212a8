// Moving values between the page's JavaScript and the program's JSON.

#include "platform/gtk/script_values.h"

#include <stdexcept>

namespace zel::gtk {
namespace {

// Takes ASCII only: "_id2" passes, while "2id", "a-b" and the empty name do not.
bool isIdentifier(std::string_view name) {
    const auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    const auto rest = [&](char c) { return start(c) || (c >= '0' && c <= '9'); };
    if (name.empty() || !start(name.front())) return false;
    // The empty name has already returned, as substr(1) would throw on it.
    for (char c : name.substr(1))
        if (!rest(c)) return false;
    return true;
}

}  // namespace

std::optional<json::value> jsonOfScriptValue(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return std::nullopt;
    GCharPtr text(jsc_value_to_json(value, 0));
    if (!text) {
        // JSON.stringify threw (a cycle, a BigInt); leave the context clean for the next conversion.
        if (JSCContext* context = jsc_value_get_context(value)) jsc_context_clear_exception(context);
        return std::nullopt;
    }
    return json::parse(text.get());
}

// With {"id": 7} and the body "return id", the script becomes "id = JSON.parse(id);", a line
// break, then "return id", and the parameter id holds the string "7".
AsyncFunctionCall asyncFunctionCall(std::string_view body, const json::object& arguments) {
    AsyncFunctionCall call;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    try {
        for (const auto& member : arguments) {
            const std::string_view name(member.key().data(), member.key().size());
            if (!isIdentifier(name))
                throw std::invalid_argument("\"" + std::string(name) + "\" cannot name a parameter");
            const auto text = json::serialize(member.value());
            if (!text) throw std::invalid_argument("the argument " + std::string(name) + " cannot be written as JSON");
            // Only the checked name is written into the script; the value stays data.
            call.body.append(name).append(" = JSON.parse(").append(name).append(");");
            // The builder copies the key, so the temporary string may go after this call, and it
            // takes over the floating string variant.
            g_variant_builder_add(&builder, "{sv}", std::string(name).c_str(), g_variant_new_string(text->c_str()));
        }
    } catch (...) {
        // An unfinished builder still owns the members added so far; they would leak if the
        // exception left without this.
        g_variant_builder_clear(&builder);
        throw;
    }
    call.body.append("\n").append(body);
    // Ending the builder yields a floating variant; sinking it gives call.parameters the one
    // reference it later releases.
    call.parameters.reset(g_variant_ref_sink(g_variant_builder_end(&builder)));
    return call;
}

}  // namespace zel::gtk
