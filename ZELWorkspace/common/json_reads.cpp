/*
 * Reads JSON values by strict type and answers a missing key or a wrong type with a plain fallback
 * such as nothing, false or nullptr instead of throwing. member does the key lookup, and the other
 * reads pass on its result, possibly nullptr, or test it themselves. Text results are views into
 * the JSON value, so they stay valid only while that value lives unchanged.
 */
#include "common/json_reads.h"

#include <cmath>
#include <utility>

namespace zel::common {

const json::value* member(const json::object& object, std::string_view key)
{
    return object.if_contains(key);
}

std::optional<std::string_view> text(const json::value* value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const json::string& s = value->get_string();
    return std::string_view(s.data(), s.size());
}

std::optional<std::string_view> text(const json::object& object, std::string_view key)
{
    return text(member(object, key));
}

std::string_view textOrEmpty(const json::object& object, std::string_view key)
{
    return text(object, key).value_or(std::string_view());
}

std::optional<double> number(const json::value* value)
{
    if (value == nullptr)
        return std::nullopt;
    switch (value->kind()) {
        // A double has 53 significant bits, so a larger integer may be rounded: 9007199254740993
        // reads as 9007199254740992.
        case boost::json::kind::int64: return static_cast<double>(value->get_int64());
        case boost::json::kind::uint64: return static_cast<double>(value->get_uint64());
        case boost::json::kind::double_: return value->get_double();
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> integer(const json::value* value)
{
    if (value == nullptr)
        return std::nullopt;
    switch (value->kind()) {
        case boost::json::kind::int64: return value->get_int64();
        case boost::json::kind::uint64:
            // Compared while still unsigned, because a value such as 9223372036854775808 has no
            // signed 64-bit counterpart.
            if (value->get_uint64() > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            return static_cast<std::int64_t>(value->get_uint64());
        case boost::json::kind::double_: {
            double d = value->get_double();
            // [-2^63, 2^63) holds exactly the doubles that convert to int64 without overflow.
            constexpr double limit = 9223372036854775808.0;
            // 3.0 passes and gives 3, 3.5 differs from its truncation, and 2^63 meets the upper
            // bound; casting a value outside the range would be undefined.
            if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit)
                return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

json::value storedOr(const json::object& object, std::string_view key, json::value fallback)
{
    const json::value* value = member(object, key);
    // A stored null counts as present, so it is copied out and the fallback is dropped.
    return value != nullptr ? *value : std::move(fallback);
}

bool isTrue(const json::value* value)
{
    return value != nullptr && value->is_bool() && value->get_bool();
}

bool isObjectList(const json::value& value)
{
    if (!value.is_array())
        return false;
    for (const json::value& element : value.get_array())
        if (!element.is_object())
            return false;
    return true;
}

bool isTextList(const json::value& value)
{
    if (!value.is_array())
        return false;
    for (const json::value& element : value.get_array())
        if (!element.is_string())
            return false;
    return true;
}

bool textListHolds(const json::value* list, std::string_view text)
{
    // One element of another type fails the whole list: ["a", 1] does not hold "a". The loop below
    // relies on this check when it calls get_string.
    if (list == nullptr || !isTextList(*list))
        return false;
    for (const json::value& element : list->get_array())
        if (element.get_string() == text)
            return true;
    return false;
}

std::vector<std::string_view> textValues(const json::value* list, std::string_view key)
{
    std::vector<std::string_view> values;
    if (list == nullptr || !list->is_array())
        return values;
    for (const json::value& element : list->get_array())
        if (element.is_object())
            if (std::optional<std::string_view> value = text(element.get_object(), key))
                values.push_back(*value);
    return values;
}

const json::array* objectList(const json::object& object, std::string_view key)
{
    const json::value* value = member(object, key);
    // nullptr stands for a missing key as well as a malformed list; a caller that must tell them
    // apart asks malformedList.
    return value != nullptr && isObjectList(*value) ? &value->get_array() : nullptr;
}

bool malformedList(const json::object& object, std::string_view key)
{
    const json::value* value = member(object, key);
    return value != nullptr && !isObjectList(*value);
}

}  // namespace zel::common
