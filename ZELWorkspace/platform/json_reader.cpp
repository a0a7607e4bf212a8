// Reading JSON text into a value: Boost.JSON's parser with a handler of our own, so that doubles are exact.

#include "platform/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "platform/freed_memory.h"
#include "platform/in_parts.h"
#include "platform/utf8.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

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

// The nearest double of a literal with a fraction and no exponent whose digits make an integer of at most
// 2^53, as prices and quantities mostly are: that integer and the power of ten its fraction places stand for
// (at most 10^16) are both doubles exactly, so one division, rounded once, gives the nearest double. Nothing
// for any other literal (std::from_chars reads it). The parser has already checked the grammar:
// -?digits(.digits)?([eE][+-]?digits)?
std::optional<double> exactlyByOneDivision(std::string_view literal)
{
    static constexpr double powersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    const char* p = literal.data();
    const char* const end = p + literal.size();
    const bool negative = *p == '-';
    p += negative;
    if (end - p > 17)
        return std::nullopt;  // more than sixteen digits
    std::uint64_t digits = 0;
    const char* point = nullptr;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit < 10)
            digits = digits * 10 + digit;
        else if (*p == '.')
            point = p;
        else
            return std::nullopt;  // an exponent
    }
    if (!point || digits > (std::uint64_t(1) << 53))
        return std::nullopt;
    const double value = static_cast<double>(digits) / powersOfTen[end - point - 1];
    return negative ? -value : value;
}

// Where a reading is in the document: the containers open around it, and for each the key of the member or
// the number of the element being read. Kept only by the reading of a large text's first part (see
// parseInParts), which marks the array it stops in and then watches that no later member takes that array's
// place under the same key (the last of duplicate keys wins).
class Outline {
public:
    void open(bool isArray) { frames_.push_back({isArray, 0, {}}); }
    void close()
    {
        if (marked_ && frames_.size() - 1 < openOnPath_)
            openOnPath_ = frames_.size() - 1;
        frames_.pop_back();
        completed();
    }
    void keyPart(std::string_view part) { pendingKey_.append(part); }
    void key(std::string_view last)
    {
        std::string& key = frames_.back().key;
        key.assign(pendingKey_).append(last);
        pendingKey_.clear();
        const std::size_t at = frames_.size() - 1;
        if (marked_ && at < openOnPath_ && key == path_[at].key)
            ambiguous_ = true;
    }
    void completed()
    {
        if (!frames_.empty())
            ++frames_.back().elements;
    }

    // Marks the array being read now; false when the innermost open container is not an array.
    bool mark()
    {
        if (frames_.empty() || !frames_.back().isArray)
            return false;
        path_ = frames_;
        openOnPath_ = path_.size();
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
        std::string key;
    };
    std::vector<Frame> frames_;
    std::string pendingKey_;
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
    // The parser's own double is not always the nearest one, so the literal is converted again.
    bool on_double(double, bj::string_view s, bj::error_code& ec)
    {
        std::string_view literal = number_.finish({s.data(), s.size()});
        if (const auto exact = exactlyByOneDivision(literal)) {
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
        // passes ASCII sixteen bytes a step. Bytes past ASCII are valid JSON only inside strings, so the text is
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
    Outline outline;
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
        Reading<true> reading(storage);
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
    for (std::size_t i = 1; i < parts.size(); ++i)
        for (value& record : parts[i].records->get_array())
            records->push_back(std::move(record));
    return whole;
}

}  // namespace

std::optional<value> parse(std::string_view text)
{
    return parse(text, bj::storage_ptr());
}

std::optional<value> parse(std::string_view text, bj::storage_ptr storage)
{
    memory::noteWork(text.size());  // a large text read is large work, whether it parses or not
    if (text.size() >= partsFrom && allocatesFromManyThreads(storage)) {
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
