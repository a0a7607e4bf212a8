// Reading JSON text into a value: Boost.JSON's parser with a handler of our own, so that doubles are exact.

#include "platform/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace zel::json {
namespace {

namespace bj = boost::json;

// The text of the number being read. The parser hands a number over in pieces only when its input stops in
// the middle of it (never the case for a whole text read at once, where the last piece is the literal and
// nothing is copied); the pieces then go into a fixed buffer, and into a string only for absurdly long ones.
class NumberText {
public:
    void addPart(std::string_view part)
    {
        if (!spilled_ && used_ + part.size() <= sizeof(small_)) {
            std::memcpy(small_ + used_, part.data(), part.size());
            used_ += part.size();
            return;
        }
        if (!spilled_) {
            large_.assign(small_, used_);
            spilled_ = true;
        }
        large_.append(part);
    }

    // The whole literal, given its last piece; valid until clear().
    std::string_view finish(std::string_view last)
    {
        if (!spilled_ && used_ == 0)
            return last;
        addPart(last);
        return spilled_ ? std::string_view(large_) : std::string_view(small_, used_);
    }

    void clear() noexcept
    {
        used_ = 0;
        spilled_ = false;
        large_.clear();
    }

private:
    char small_[128];
    std::size_t used_ = 0;
    bool spilled_ = false;
    std::string large_;
};

// Whether a decimal literal the double range cannot hold lies below it (it rounds to zero) rather than above
// it. The parser has already checked the grammar: -?digits(.digits)?([eE][+-]?digits)?
bool isBelowDoubleRange(std::string_view literal)
{
    std::size_t i = 0;
    if (i < literal.size() && literal[i] == '-')
        ++i;
    // Decimal exponent of the first significant digit, counted from the integer digits and the zeros
    // that open the fraction.
    std::int64_t leading = 0;
    bool significant = false;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
        if (significant)
            ++leading;
        else if (literal[i] != '0')
            significant = true;
    }
    if (i < literal.size() && literal[i] == '.') {
        for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
            if (!significant) {
                --leading;
                if (literal[i] != '0')
                    significant = true;
            }
        }
    }
    if (!significant)
        return true;  // zero is never out of range; kept for completeness
    std::int64_t exponent = 0;
    bool negativeExponent = false;
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
            negativeExponent = literal[i++] == '-';
        // Saturate: anything past a billion is far outside the double range either way.
        for (; i < literal.size(); ++i)
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (literal[i] - '0');
    }
    return leading + (negativeExponent ? -exponent : exponent) < 0;
}

class Handler {
public:
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    Handler(unsigned char* temp, std::size_t size) : stack_(bj::storage_ptr(), temp, size) {}

    bj::value_stack& stack() noexcept { return stack_; }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t n, bj::error_code&)
    {
        stack_.push_object(n);
        return true;
    }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&)
    {
        stack_.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_string(s);
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&)
    {
        number_.addPart({s.data(), s.size()});
        return true;
    }
    // Integers are exact as the parser gives them.
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&)
    {
        number_.clear();
        stack_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&)
    {
        number_.clear();
        stack_.push_uint64(u);
        return true;
    }
    // The parser's own double is not always the nearest one, so the literal is converted again.
    bool on_double(double, bj::string_view s, bj::error_code& ec)
    {
        std::string_view literal = number_.finish({s.data(), s.size()});
        double d = 0;
        auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        if (error == std::errc::result_out_of_range && isBelowDoubleRange(literal)) {
            d = literal.front() == '-' ? -0.0 : 0.0;
            error = std::errc();
        }
        number_.clear();
        if (error != std::errc() || end != literal.data() + literal.size()) {
            ec = bj::error::exponent_overflow;
            return false;
        }
        stack_.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&)
    {
        stack_.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&)
    {
        stack_.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    bj::value_stack stack_;
    NumberText number_;
};

}  // namespace

std::optional<value> parse(std::string_view text)
{
    return parse(text, bj::storage_ptr());
}

std::optional<value> parse(std::string_view text, bj::storage_ptr storage)
{
    bj::parse_options options;
    options.max_depth = maxDepth;
    unsigned char temp[4096];
    bj::basic_parser<Handler> parser(options, temp, sizeof(temp));
    parser.handler().stack().reset(std::move(storage));
    bj::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size() || !parser.done())
        return std::nullopt;
    return parser.handler().stack().release();
}

}  // namespace zel::json
