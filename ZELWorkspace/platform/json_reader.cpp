// Reading JSON text into a value: Boost.JSON's parser with a handler of our own, so that doubles are exact.

#include "platform/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "platform/freed_memory.h"
#include "platform/in_parts.h"
#include "platform/utf8.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include <charconv>
#include <cmath>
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

    // True when no piece came before the last one.
    bool empty() const noexcept { return !spilled_ && used_ == 0; }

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

// The nearest double of a plain decimal literal (a fraction, no exponent) of at most nineteen digits, as
// prices and quantities are; nothing for any other literal, and wherever this cannot be sure (std::from_chars
// then reads it). The parser has already checked the grammar: -?digits(.digits)?([eE][+-]?digits)?
//
// The literal is m / 10^k with m < 2^64 and k < 20. Up to 2^53 the parser's own double (`parsers`) is the
// nearest: it kept every digit (it drops digits only once it holds 2^53) and divided the double of m, exact, by
// that of 10^k, exact up to 10^22, rounding once. Past 2^53 the parser's double d is taken as a guess: m / 10^k
// is compared exactly, in 128-bit integers, with the midpoints between d and its neighbours, and d moved by one
// unit when it lies beyond one, at most twice. An exact tie, a d that is a power of two (whose lower neighbour
// is nearer), and a guess still not confirmed are left to std::from_chars, so the guess decides only how fast
// the nearest is found.
class PlainDecimal {
public:
    static std::optional<double> nearest(std::string_view literal, double parsers)
    {
        const char* p = literal.data();
        const char* const end = p + literal.size();
        const bool negative = *p == '-';
        p += negative;
        if (end - p > 20)
            return std::nullopt;  // more than nineteen digits
        std::uint64_t m = 0;
        for (; p < end && *p != '.'; ++p)
            m = m * 10 + static_cast<unsigned>(*p - '0');  // the parser has checked these are digits
        if (p == end)
            return std::nullopt;  // an exponent without a fraction
        const auto k = static_cast<int>(end - ++p);
        if (!addFraction(m, p, end, literal.data()))
            return std::nullopt;  // an exponent
        if (m <= (std::uint64_t(1) << 53))
            return parsers;
        std::optional<double> magnitude = corrected(m, k, std::fabs(parsers));
        if (magnitude && negative)
            *magnitude = -*magnitude;
        return magnitude;
    }

private:
    static constexpr std::uint64_t powersOfFive[] = {
        1ull,           5ull,            25ull,            125ull,            625ull,
        3125ull,        15625ull,        78125ull,         390625ull,         1953125ull,
        9765625ull,     48828125ull,     244140625ull,     1220703125ull,     6103515625ull,
        30517578125ull, 152587890625ull, 762939453125ull,  3814697265625ull,  19073486328125ull};

    // Adds the digits from p to end to m, eight at a time where the machine allows it; false at anything but a
    // digit. `start` is where the literal begins: the last few digits are read as the eight bytes that end
    // them, all within the literal.
    static bool addFraction(std::uint64_t& m, const char* p, const char* end, const char* start)
    {
        if constexpr (std::endian::native == std::endian::little) {
            for (; end - p >= 8; p += 8) {
                const std::uint64_t chunk = load(p);
                if (!allDigits(chunk))
                    return false;
                m = m * 100000000 + valueOf(chunk);
            }
            const auto left = static_cast<int>(end - p);
            if (left > 0 && end - start >= 8) {
                // The last eight bytes, those already read (the first, lowest ones) replaced by leading zeros.
                const std::uint64_t chunk = (load(end - 8) & (~std::uint64_t(0) << (8 * (8 - left)))) |
                                            (std::uint64_t(0x3030303030303030) >> (8 * left));
                if (!allDigits(chunk))
                    return false;
                m = m * integerPowersOfTen[left] + valueOf(chunk);
                return true;
            }
        }
        for (; p < end; ++p) {
            const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
            if (digit >= 10)
                return false;
            m = m * 10 + digit;
        }
        return true;
    }

    static std::uint64_t load(const char* p)
    {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, sizeof(chunk));
        return chunk;
    }
    // Whether eight bytes, loaded little-endian, are all ASCII digits, and their value.
    static bool allDigits(std::uint64_t chunk)
    {
        return ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
               0x3333333333333333;
    }
    static std::uint64_t valueOf(std::uint64_t chunk)
    {
        chunk -= 0x3030303030303030;
        chunk = chunk * 10 + (chunk >> 8);  // pairs of digits
        return (((chunk & 0x000000FF000000FF) * (100 + (std::uint64_t(1000000) << 32))) +
                (((chunk >> 16) & 0x000000FF000000FF) * (1 + (std::uint64_t(10000) << 32)))) >>
               32;
    }

    static constexpr std::uint64_t integerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

    static std::optional<double> corrected(std::uint64_t m, int k, double d)
    {
        constexpr std::uint64_t fraction = (std::uint64_t(1) << 52) - 1;
        for (int moves = 0; moves < 2; ++moves) {
            const auto bits = std::bit_cast<std::uint64_t>(d);
            const std::uint64_t significand = (bits & fraction) | (fraction + 1);  // d = significand × 2^exponent
            const int exponent = static_cast<int>(bits >> 52) - 1075;
            // A power of two, and anything but a normal positive double (a guess far off: m / 10^k is past 2^53
            // over at most 10^19, well inside the normal range).
            if (significand == fraction + 1 || (bits >> 52) == 0 || (bits >> 52) >= 0x7FF)
                return std::nullopt;
            const auto above = compare(m, k, 2 * significand + 1, exponent - 1);
            if (!above)
                return std::nullopt;
            if (*above > 0) {
                d = std::bit_cast<double>(bits + 1);
                continue;
            }
            const auto below = compare(m, k, 2 * significand - 1, exponent - 1);
            if (!below)
                return std::nullopt;
            if (*below < 0) {
                d = std::bit_cast<double>(bits - 1);
                continue;
            }
            if (*above == 0 || *below == 0)
                return std::nullopt;  // a tie
            return d;
        }
        return std::nullopt;
    }

    // The sign of m / 10^k - n × 2^e, exactly: m against n × 5^k × 2^(e + k). Both sides are near each other
    // (n × 2^e is within a few units of m / 10^k), so the shifted side stays far inside 128 bits; nothing when a
    // shift would not.
    static std::optional<int> compare(std::uint64_t m, int k, std::uint64_t n, int e)
    {
        unsigned __int128 left = m;
        unsigned __int128 right = static_cast<unsigned __int128>(n) * powersOfFive[k];
        const int shift = e + k;
        if (shift > 12 || shift < -60)
            return std::nullopt;
        if (shift >= 0)
            right <<= shift;
        else
            left <<= -shift;
        return left < right ? -1 : left > right ? 1 : 0;
    }
};

// Whether a number literal has an exponent, looked for eight bytes a step: 'e' and 'E' are the only bytes of a
// number that read as 'e' with the 0x20 bit set, and a byte of the chunk below is zero exactly where one stood.
bool hasExponent(std::string_view literal)
{
    const std::size_t size = literal.size();
    if (size < 8)
        return std::any_of(literal.begin(), literal.end(), [](char c) { return (c | 0x20) == 'e'; });
    for (std::size_t at = 0;; at += 8) {
        at = std::min(at, size - 8);  // the last step ends with the literal
        std::uint64_t chunk;
        std::memcpy(&chunk, literal.data() + at, sizeof(chunk));
        const std::uint64_t es = (chunk | 0x2020202020202020) ^ 0x6565656565656565;
        if ((es - 0x0101010101010101) & ~es & 0x8080808080808080)
            return true;
        if (at == size - 8)
            return false;
    }
}

// Whether the parser's own double of a literal is the nearest one, told from the literal's length alone: true
// for a plain decimal (a fraction, no exponent) whose digits, as one integer m, are surely below 2^53, where
// PlainDecimal keeps the parser's double too: at most fifteen digits (m < 10^15), or sixteen not led by a 9
// (m < 9 × 10^15), as most prices and quantities are. Every other literal is read again. The parser has already
// checked the grammar, and a literal without an exponent that reaches the handler as a double has a fraction (an
// integer only when it has 19 digits or more).
bool parsersDoubleIsNearest(std::string_view literal)
{
    const std::size_t sign = literal.front() == '-';
    const std::size_t digitsAndPoint = literal.size() - sign;
    if (digitsAndPoint > 17 || (digitsAndPoint == 17 && literal[sign] == '9'))
        return false;
    return !hasExponent(literal);
}

// Where a reading is in the document: the containers open around it, and for each the key of the member or
// the number of the element being read. Kept only by the reading of a large text's first part (see
// parseInParts), which marks the array it stops in and then watches that no later member takes that array's
// place under the same key (the last of duplicate keys wins).
class Outline {
public:
    // `text` is the whole text, which outlives the reading.
    explicit Outline(std::string_view text) : text_(text), frames_(maxDepth + 1) {}

    // The frames stand by depth, the document itself at 0, so that each value the first part reads (a large
    // share of the text) costs one store or one count.
    void open(bool isArray) { frames_[++depth_] = {isArray, 0, {}}; }
    void close()
    {
        --depth_;
        if (marked_ && depth_ < openOnPath_)
            openOnPath_ = depth_;
        completed();
    }
    // Out of line, so that the handler's key callback, which every part takes for every key, stays small.
    [[gnu::noinline]] void keyPart(std::string_view part) { pendingKey_.append(part); }
    [[gnu::noinline]] void key(std::string_view last)
    {
        // A key as it stands in the text is only looked at there; one the parser put together (escaped, or
        // given in pieces) is kept here.
        std::string_view key = last;
        const bool inText = last.data() >= text_.data() && last.data() + last.size() <= text_.data() + text_.size();
        if (!pendingKey_.empty() || !inText) {
            key = owned_.emplace_back(pendingKey_.append(last));
            pendingKey_.clear();
        }
        frames_[depth_].key = key;
        if (marked_ && depth_ <= openOnPath_ && key == path_[depth_ - 1].key)
            ambiguous_ = true;
    }
    void completed() { ++frames_[depth_].elements; }

    // Marks the array being read now; false when the innermost open container is not an array.
    bool mark()
    {
        if (depth_ == 0 || !frames_[depth_].isArray)
            return false;
        path_.assign(frames_.begin() + 1, frames_.begin() + depth_ + 1);
        openOnPath_ = depth_;
        marked_ = true;
        return true;
    }
    // The marked array in the finished value, holding as many elements as when it was marked (a value still
    // being read at the mark, such as a string the cut fell into, would have added one); nothing when it
    // cannot be told for sure.
    array* marked(value& root) const
    {
        if (!marked_ || ambiguous_)
            return nullptr;
        value* at = &root;
        for (std::size_t i = 0; i + 1 < path_.size(); ++i) {
            const Frame& frame = path_[i];
            if (frame.isArray) {
                if (!at->is_array() || frame.elements >= at->get_array().size())
                    return nullptr;
                at = &at->get_array()[frame.elements];
            } else {
                auto* object = at->if_object();
                if (!object)
                    return nullptr;
                auto member = object->find(frame.key);
                if (member == object->end())
                    return nullptr;
                at = &member->value();
            }
        }
        auto* marked = at->if_array();
        return marked && marked->size() == path_.back().elements ? marked : nullptr;
    }
    std::size_t markedDepth() const { return path_.size(); }

private:
    struct Frame {
        bool isArray;
        std::size_t elements;
        std::string_view key;
    };
    std::string_view text_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::string pendingKey_;
    std::deque<std::string> owned_;  // keys not in the text, where the frames' views stay valid
    std::vector<Frame> path_;
    std::size_t openOnPath_ = 0;  // how many containers of the marked path are still open
    bool marked_ = false;
    bool ambiguous_ = false;
};

// A reading in parts keeps how deep it went, and its first part the outline; a reading in one piece neither.
template <bool inParts>
class Handler {
public:
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    Handler(unsigned char* temp, std::size_t size) : stack_(bj::storage_ptr(), temp, size) {}

    bj::value_stack& stack() noexcept { return stack_; }
    void keepOutline(Outline& outline) noexcept { outline_ = &outline; }
    // The deepest nesting read so far (1 inside the outermost container).
    std::size_t deepest() const noexcept { return deepest_; }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&)
    {
        opened(false);
        return true;
    }
    bool on_object_end(std::size_t n, bj::error_code&)
    {
        stack_.push_object(n);
        closed();
        return true;
    }
    bool on_array_begin(bj::error_code&)
    {
        opened(true);
        return true;
    }
    bool on_array_end(std::size_t n, bj::error_code&)
    {
        stack_.push_array(n);
        closed();
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_chars(s);
        if (inParts && outline_)
            outline_->keyPart({s.data(), s.size()});
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&)
    {
        stack_.push_key(s);
        if (inParts && outline_)
            outline_->key({s.data(), s.size()});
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
        completed();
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
        completed();
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&)
    {
        number_.clear();
        stack_.push_uint64(u);
        completed();
        return true;
    }
    // The parser's own double is not always the nearest one, so the literal is converted again, unless it is a
    // short plain decimal (see parsersDoubleIsNearest).
    bool on_double(double parsers, bj::string_view s, bj::error_code& ec)
    {
        if (number_.empty() && parsersDoubleIsNearest({s.data(), s.size()})) {
            stack_.push_double(parsers);
            completed();
            return true;
        }
        std::string_view literal = number_.finish({s.data(), s.size()});
        if (const auto exact = PlainDecimal::nearest(literal, parsers)) {
            number_.clear();
            stack_.push_double(*exact);
            completed();
            return true;
        }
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
        completed();
        return true;
    }
    bool on_bool(bool b, bj::error_code&)
    {
        stack_.push_bool(b);
        completed();
        return true;
    }
    bool on_null(bj::error_code&)
    {
        stack_.push_null();
        completed();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    void opened(bool isArray)
    {
        if constexpr (inParts) {
            deepest_ = std::max(deepest_, ++depth_);
            if (outline_)
                outline_->open(isArray);
        }
    }
    void closed()
    {
        if constexpr (inParts) {
            --depth_;
            if (outline_)
                outline_->close();
        }
    }
    void completed()
    {
        if constexpr (inParts)
            if (outline_)
                outline_->completed();
    }

    bj::value_stack stack_;
    NumberText number_;
    Outline* outline_ = nullptr;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
};

// A reading of one text, or of a text fed in pieces.
template <bool inParts>
class Reading {
public:
    explicit Reading(const bj::storage_ptr& storage) : parser_(options(), temp_, sizeof(temp_))
    {
        parser_.handler().stack().reset(storage);
    }

    Handler<inParts>& handler() { return parser_.handler(); }
    // Feeds the next piece, which never ends inside a character; the number of characters taken (all of them
    // unless the value ended before), or nothing when the text is not JSON.
    std::optional<std::size_t> feed(std::string_view piece, bool last)
    {
        // The parser takes the bytes of strings as they are (it looks at them only sixteen at a time for the
        // quote, the backslash and control characters); the piece is checked as UTF-8 here, in one pass that
        // passes ASCII 64 bytes a step. Bytes past ASCII are valid JSON only inside strings, so the text is
        // refused exactly when the parser's own check would refuse it.
        if (!utf8::isWellFormed(piece))
            return std::nullopt;
        bj::error_code ec;
        const std::size_t used = parser_.write_some(!last, piece.data(), piece.size(), ec);
        if (ec)
            return std::nullopt;
        return used;
    }
    bool done() const { return parser_.done(); }
    value release() { return parser_.handler().stack().release(); }

private:
    static bj::parse_options options()
    {
        bj::parse_options options;
        options.max_depth = maxDepth;
        options.allow_invalid_utf8 = true;  // checked by feed, faster
        return options;
    }

    unsigned char temp_[4096];
    bj::basic_parser<Handler<inParts>> parser_;
};

std::optional<value> parseWhole(std::string_view text, const bj::storage_ptr& storage)
{
    Reading<false> reading(storage);
    const auto used = reading.feed(text, true);
    if (!used || *used != text.size() || !reading.done())
        return std::nullopt;
    return reading.release();
}

// A large text whose bulk is one long array of records (a register's store) is read in parts at the same
// time. The text is cut before records of that array, found by the text between two of its records as this
// program writes them ("},{" and the first key of the first record). The first part, read here, ends at the
// first cut inside the array; every other part is read as an array of its own, the last one up to the array's
// closing bracket; this thread then reads on from that bracket to the end, and the records of the other parts
// join the array after its own. Each part read as a whole array proves that the cut after it falls between two
// records of the same array, so the joined value is the one the text holds; when anything does not fit (a
// cut inside a string or a deeper array, text that is not JSON), the text is read again in one piece.
constexpr std::size_t partsFrom = std::size_t(4) << 20;  // characters

// "},{" and the first key of the first record of the first array of objects, quotes and colon included.
std::optional<std::string> recordSeparator(std::string_view text)
{
    const std::size_t first = text.find("[{\"");
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t keyEnd = text.find('"', first + 3);
    if (keyEnd == std::string_view::npos || keyEnd + 1 >= text.size() || text[keyEnd + 1] != ':')
        return std::nullopt;
    const std::string_view key = text.substr(first + 3, keyEnd - first - 3);
    if (key.find('\\') != std::string_view::npos)
        return std::nullopt;
    return "},{\"" + std::string(key) + "\":";
}

// Where the text is cut: the positions of the commas between records, in order.
std::vector<std::size_t> cuts(std::string_view text)
{
    std::vector<std::size_t> commas;
    const auto separator = recordSeparator(text);
    if (!separator)
        return commas;
    const std::size_t parts = partCount(text.size(), std::size_t(1) << 20);
    for (std::size_t i = 1; i < parts; ++i) {
        std::size_t from = text.size() / parts * i;
        if (!commas.empty())
            from = std::max(from, commas.back() + 1);
        const std::size_t found = text.find(*separator, from);
        if (found == std::string_view::npos)
            break;
        commas.push_back(found + 1);
    }
    return commas;
}

std::optional<value> parseInParts(std::string_view text, const bj::storage_ptr& storage)
{
    const std::vector<std::size_t> commas = cuts(text);
    if (commas.empty())
        return std::nullopt;

    struct Part {
        std::optional<value> records;  // an array
        std::size_t deepest = 0;
        std::size_t closing = 0;  // the last part: where the array closes
    };
    std::vector<Part> parts(commas.size() + 1);
    const auto storages = storagesForParts(storage, parts.size());
    if (!storages)
        return std::nullopt;
    Outline outline(text);
    Reading<true> first(storage);
    first.handler().keepOutline(outline);
    bool firstRead = false;

    // An exception of a part leaves here once every part is done (runInParts); parse() passes a lack of memory
    // on and reads the text again in one piece for any other, which reports the failure as it should.
    runInParts(parts.size(), [&](std::size_t i) {
        if (i == 0) {
            const std::string_view head = text.substr(0, commas[0]);
            const auto used = first.feed(head, false);
            firstRead = used && *used == head.size() && outline.mark();
            return;
        }
        const bool last = i == commas.size();
        const std::size_t begin = commas[i - 1] + 1;
        const std::string_view piece = last ? text.substr(begin) : text.substr(begin, commas[i] - begin);
        Reading<true> reading((*storages)[i]);
        if (!reading.feed("[", false))
            return;
        const auto used = reading.feed(piece, last);
        if (!used || !(last ? *used > 0 : *used == piece.size()))
            return;
        if (!last && !reading.feed("]", true))
            return;
        if (!reading.done())
            return;
        Part& part = parts[i];
        if (last) {
            // The closing bracket is the last character taken, but for white space after it.
            std::size_t closing = begin + *used - 1;
            while (text[closing] != ']')
                --closing;
            part.closing = closing;
        }
        part.deepest = reading.handler().deepest();
        part.records = reading.release();
    });

    if (!firstRead)
        return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // The wrapping array counts once; the records sit as deep as the marked array's own elements.
        if (!parts[i].records || parts[i].deepest - 1 + outline.markedDepth() > maxDepth)
            return std::nullopt;
    }
    const auto rest = first.feed(text.substr(parts.back().closing), true);
    if (!rest || *rest != text.size() - parts.back().closing || !first.done())
        return std::nullopt;
    value whole = first.release();
    array* records = outline.marked(whole);
    if (!records)
        return std::nullopt;
    std::size_t count = records->size();
    for (std::size_t i = 1; i < parts.size(); ++i)
        count += parts[i].records->get_array().size();
    records->reserve(count);
    // Each part's records are moved in as one range: one by one (push_back), the ten thousand records of a
    // large store took over half a millisecond after every part had ended; as ranges, a fifth of that.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        array& moved = parts[i].records->get_array();
        records->insert(records->end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    }
    return whole;
}

}  // namespace

std::vector<std::size_t> readingCuts(std::string_view text)
{
    return text.size() >= partsFrom ? cuts(text) : std::vector<std::size_t>();
}

std::optional<value> parse(std::string_view text)
{
    return parse(text, bj::storage_ptr());
}

std::optional<value> parse(std::string_view text, bj::storage_ptr storage)
{
    memory::noteWork(text.size());  // a large text read is large work, whether it parses or not
    if (text.size() >= partsFrom) {
        try {
            if (auto whole = parseInParts(text, storage))
                return whole;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Read again in one piece below.
        }
    }
    return parseWhole(text, storage);
}

}  // namespace zel::json
