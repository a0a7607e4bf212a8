// Whether two values are the same JSON value.

#include "platform/json.h"

#include <cmath>
#include <cstdint>

namespace zel::json {
namespace {

namespace bj = boost::json;

// A double equals an integer only when it is whole and inside the integer's range; the range is checked
// before converting, as converting a double outside it is undefined. 2^63 and 2^64 are exact doubles.
bool doubleEquals(double d, std::int64_t i)
{
    // The double is turned into the integer, never the reverse: 9007199254740993 converted to a
    // double would round to 9007199254740992.0 and wrongly match it. NaN fails the first
    // comparison.
    return d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d) && static_cast<std::int64_t>(d) == i;
}

bool doubleEquals(double d, std::uint64_t u)
{
    // Negative zero passes d >= 0 and converts to 0, so -0.0 equals an unsigned 0.
    return d >= 0 && d < 0x1p64 && d == std::trunc(d) && static_cast<std::uint64_t>(d) == u;
}

// Both values must already be numbers, as equal() makes sure: the last getter in each case relies
// on it.
bool numbersEqual(const value& a, const value& b)
{
    switch (a.kind()) {
    case bj::kind::int64: {
        std::int64_t i = a.get_int64();
        if (b.is_int64())
            return i == b.get_int64();
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
        if (b.is_uint64())
            return i >= 0 && static_cast<std::uint64_t>(i) == b.get_uint64();
        return doubleEquals(b.get_double(), i);
    }
    case bj::kind::uint64: {
        std::uint64_t u = a.get_uint64();
        if (b.is_uint64())
            return u == b.get_uint64();
        if (b.is_int64())
            return b.get_int64() >= 0 && static_cast<std::uint64_t>(b.get_int64()) == u;
        return doubleEquals(b.get_double(), u);
    }
    default:
        if (b.is_double())
            return a.get_double() == b.get_double();
        // Here a is a double and b an integer, so the swapped call ends in one of the integer
        // cases and recurses no further.
        return numbersEqual(b, a);
    }
}

}  // namespace

bool equal(const value& a, const value& b)
{
    // Numbers go first because equal ones may differ in kind, which the kind check below would
    // refuse.
    if (a.is_number() || b.is_number())
        return a.is_number() && b.is_number() && numbersEqual(a, b);
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return a.get_bool() == b.get_bool();
    case bj::kind::string: return a.get_string() == b.get_string();
    case bj::kind::array: {
        const array& x = a.get_array();
        const array& y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i]))
                return false;
        return true;
    }
    case bj::kind::object: {
        const object& x = a.get_object();
        const object& y = b.get_object();
        // Keys are unique within an object, so with equal sizes, finding each member of x in y is
        // enough.
        if (x.size() != y.size())
            return false;
        for (const auto& member : x) {
            const value* other = y.if_contains(member.key());
            if (!other || !equal(member.value(), *other))
                return false;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace zel::json
