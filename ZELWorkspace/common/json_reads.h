#pragma once
// Typed reads of register stores and payloads.
//
// Types are strict: a Boolean is never a number and a number never a Boolean. An integer is a number with a
// whole value inside the signed 64-bit range, whether it was written 3 or 3.0.

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zel::common {

// The value under key, or nullptr when the key is missing.
const json::value* member(const json::object& object, std::string_view key);

// The text of a string value; nothing for any other value or a missing one.
std::optional<std::string_view> text(const json::value* value);
std::optional<std::string_view> text(const json::object& object, std::string_view key);

// The text under key, or the empty text when it is missing or not a string.
std::string_view textOrEmpty(const json::object& object, std::string_view key);

// Any number as a double; nothing for a Boolean, a text or a missing value.
std::optional<double> number(const json::value* value);

// A number with a whole value in the signed 64-bit range.
std::optional<std::int64_t> integer(const json::value* value);

// The value under key as stored, whatever its type; fallback when the key is missing.
json::value storedOr(const json::object& object, std::string_view key, json::value fallback);

// True only for the JSON value true.
bool isTrue(const json::value* value);

// A list whose every element is an object (the empty list included).
bool isObjectList(const json::value& value);

// A list whose every element is a string (the empty list included).
bool isTextList(const json::value& value);

// A list of texts (isTextList) one of which is exactly text; false for a missing value or any other.
bool textListHolds(const json::value* list, std::string_view text);

// The text under key of every object in a list, in list order. Each element is read on its own: one that is no
// object, or whose key is missing or not a text, adds nothing and hides nothing else. Empty for a missing value
// or one that is no list.
std::vector<std::string_view> textValues(const json::value* list, std::string_view key);

// The list of objects under key, or nullptr when the key is missing or holds anything else.
const json::array* objectList(const json::object& object, std::string_view key);

// A stored record list that cannot be read: the key is present and does not hold a list of objects.
// A change must then be refused rather than replace the stored records with a list of only the new one.
bool malformedList(const json::object& object, std::string_view key);

}  // namespace zel::common
