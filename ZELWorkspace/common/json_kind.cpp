/*
 * Turns a JSON value into message wording by a switch on its kind; only a text of at most 40 bytes
 * is quoted instead.
 */
#include "common/json_kind.h"

namespace zel::common {

std::string_view kindOf(const json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::string: return "a text";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::bool_: return "a Boolean";
    case boost::json::kind::array: return "a list";
    case boost::json::kind::object: return "an object";
    case boost::json::kind::null: return "null";
    }
    return "null";
}

std::string quotedText(std::string_view text) {
    return json::serialize(json::value(json::string(text))).value_or("\"…\"");
}

std::string described(const json::value& value) {
    // The limit counts bytes, so 21 two-byte letters (42 bytes) are already named by kind.
    if (value.is_string() && value.get_string().size() <= 40) return quotedText(value.get_string());
    return std::string(kindOf(value));
}

}  // namespace zel::common
