#pragma once
// The program's one JSON reader and writer.
//
// Boost.JSON holds the values; reading goes through our own parse handler so that every double is taken
// from its literal text exactly (std::from_chars), and writing goes through our own compact writer
// (shortest round-trip numbers, a whole double without a fraction, no non-finite numbers, valid UTF-8 only).

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zel::json {

using boost::json::array;
using boost::json::object;
using boost::json::string;
using boost::json::value;

// Deeper documents are refused like any other unreadable text.
inline constexpr std::size_t maxDepth = 512;

// The value of a complete JSON text, or nothing when the text is not valid JSON (trailing garbage, invalid
// UTF-8, a lone surrogate escape, nesting deeper than maxDepth, a number outside the double range).
std::optional<value> parse(std::string_view text);
// The same, with every part of the value allocated from `storage` (for example a per-request arena).
std::optional<value> parse(std::string_view text, boost::json::storage_ptr storage);

// Compact JSON text of a value, or nothing when it cannot be written (a non-finite number, a string that
// is not valid UTF-8, nesting deeper than maxDepth). Keys are written in the object's own order. Doubles are
// written in their shortest round-trip form, a whole one without a fraction ("30"), negative zero as "-0.0".
// Call it qualified (zel::json::serialize): where <boost/json/serialize.hpp> is seen, an unqualified call
// with a Boost.JSON value is ambiguous through argument-dependent lookup.
std::optional<std::string> serialize(const value& v);
// The same for an object or array, without wrapping it in a value (which would copy it whole).
std::optional<std::string> serialize(const object& o);
std::optional<std::string> serialize(const array& a);

// The same text with every character past ASCII written as a \u escape (a surrogate pair past U+FFFF): the
// same value, in a text the page's engine keeps in one byte a character and reads fastest.
std::optional<std::string> serializeAscii(const array& a);

// Same as serialize, with object keys sorted by their UTF-8 bytes at every level.
std::optional<std::string> serializeSorted(const value& v);

// The same JSON value: numbers by value whatever their kind (1 == 1.0), objects by members in any order.
bool equal(const value& a, const value& b);

}  // namespace zel::json
