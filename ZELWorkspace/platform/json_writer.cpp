// Writing a value as compact JSON text.

#include "platform/json.h"

#include "platform/freed_memory.h"
#include "platform/in_parts.h"
#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace zel::json {
namespace {

namespace bj = boost::json;

// The text being written, through a cursor, so that a byte costs a store rather than a checked append. Every
// write first makes room for what it puts. While the text is small its buffer grows by moving what is
// written; past that it grows by further blocks, so that no large text is ever copied to make room. A text in
// one block is handed over as it is; one in several is gathered once, into a buffer of its exact size.
class Output {
public:
    Output() : start_(allocate(initialSize)), next_(start_), end_(start_ + initialSize) {}
    ~Output()
    {
        std::free(start_);
        for (const Block& block : full_)
            std::free(block.start);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - next_) < n)
            grow(n);
    }
    void put(char c) { *next_++ = c; }
    void put(const char* text, std::size_t n)
    {
        std::memcpy(next_, text, n);
        next_ += n;
    }
    // Both with room made here.
    void append(char c)
    {
        room(1);
        put(c);
    }
    void append(const char* text, std::size_t n)
    {
        room(n);
        put(text, n);
    }
    // The next n bytes, for the caller to fill (room made first); they count as written.
    char* claim(std::size_t n)
    {
        char* claimed = next_;
        next_ += n;
        return claimed;
    }

    std::size_t size() const { return earlier_ + static_cast<std::size_t>(next_ - start_); }
    // Copies the whole text to `target`, which holds size() bytes.
    void copyTo(char* target) const
    {
        for (const Block& block : full_) {
            std::memcpy(target, block.start, block.used);
            target += block.used;
        }
        std::memcpy(target, start_, static_cast<std::size_t>(next_ - start_));
    }

    Text takeText(bool asciiWithoutNul) &&
    {
        const std::size_t total = size();
        if (full_.empty()) {
            room(1);
            *next_ = '\0';
            char* buffer = std::exchange(start_, nullptr);
            return Text::adopt(buffer, total, asciiWithoutNul);
        }
        char* buffer = allocate(total + 1);
        copyTo(buffer);
        buffer[total] = '\0';
        return Text::adopt(buffer, total, asciiWithoutNul);
    }

    std::string takeString() &&
    {
        std::string text;
        text.reserve(size());
        for (const Block& block : full_)
            text.append(block.start, block.used);
        text.append(start_, static_cast<std::size_t>(next_ - start_));
        return text;
    }

private:
    static constexpr std::size_t initialSize = 64 * 1024;
    // Up to this much written, growing moves it to a larger buffer; past it, a new block is started.
    static constexpr std::size_t movedBelow = 1024 * 1024;
    static constexpr std::size_t largestBlock = 16 * 1024 * 1024;

    struct Block {
        char* start;
        std::size_t used;
    };

    static char* allocate(std::size_t size)
    {
        auto* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer)
            throw std::bad_alloc();
        return buffer;
    }

    void grow(std::size_t n)
    {
        const std::size_t used = static_cast<std::size_t>(next_ - start_);
        const std::size_t capacity = static_cast<std::size_t>(end_ - start_);
        if (used < movedBelow) {
            const std::size_t size = std::max(2 * capacity, used + n);
            char* grown = static_cast<char*>(std::realloc(start_, size));
            if (!grown)
                throw std::bad_alloc();
            start_ = grown;
            next_ = grown + used;
            end_ = grown + size;
            return;
        }
        const std::size_t size = std::max(std::min(2 * capacity, largestBlock), n);
        char* block = allocate(size);
        full_.push_back({start_, used});
        earlier_ += used;
        start_ = block;
        next_ = block;
        end_ = block + size;
    }

    char* start_;
    char* next_;
    char* end_;
    std::vector<Block> full_;  // the blocks before the current one, in order
    std::size_t earlier_ = 0;  // the bytes written in them
};

// Bytes of a string that are copied as they are: printable ASCII other than the quote and the backslash.
// Everything from 0x80 up is checked as UTF-8 and then copied as it is too.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Whether any of 8 bytes is not plain (a false alarm now and then is harmless: those bytes are looked at one
// by one).
bool anyNotPlain(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    auto anyZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return ((w - ones * 0x20) | anyZero(w ^ (ones * '"')) | anyZero(w ^ (ones * '\\')) | w) & highs;
}

// A long array of objects or arrays (a register's records) is written in parts on several threads at once,
// each part into its own text, and the texts joined in order: the same text, in a fraction of the time.
constexpr std::size_t partsFrom = 1024;  // elements, when the elements are objects or arrays



class Writer {
public:
    explicit Writer(bool sorted, bool asciiOnly = false, bool inPart = false)
        : sorted_(sorted), asciiOnly_(asciiOnly), inPart_(inPart)
    {
    }

    std::optional<std::string> run(const value& v) &&
    {
        if (!write(v, 0))
            return std::nullopt;
        return std::move(out_).takeString();
    }

    // An object or array written as the top level, the same as a value holding it (depth 0 is the value).
    std::optional<std::string> run(const object& o) &&
    {
        if (!writeObject(o, 1))
            return std::nullopt;
        return std::move(out_).takeString();
    }

    std::optional<std::string> run(const array& a) &&
    {
        if (!writeArray(a, 1))
            return std::nullopt;
        return std::move(out_).takeString();
    }

    std::optional<Text> runToText(const array& a) &&
    {
        if (!writeArray(a, 1))
            return std::nullopt;
        return std::move(out_).takeText(asciiOnly_);
    }

private:
    bool write(const value& v, std::size_t depth)
    {
        switch (v.kind()) {
        case bj::kind::null: return putLiteral("null", 4);
        case bj::kind::bool_: return v.get_bool() ? putLiteral("true", 4) : putLiteral("false", 5);
        case bj::kind::int64: return writeInteger(v.get_int64());
        case bj::kind::uint64: return writeInteger(v.get_uint64());
        case bj::kind::double_: return writeDouble(v.get_double());
        case bj::kind::string: return writeString(v.get_string());
        case bj::kind::array: return writeArray(v.get_array(), depth + 1);
        case bj::kind::object: return writeObject(v.get_object(), depth + 1);
        }
        return false;
    }

    bool putLiteral(const char* text, std::size_t length)
    {
        out_.append(text, length);
        return true;
    }

    template <class Integer>
    bool writeInteger(Integer i)
    {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), i);
        return putLiteral(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }

    // Shortest text that reads back as the same double, except that a whole value is written without a
    // fraction (30.0 as "30"), the way the page's own serialiser writes it:
    //  - below 2^64 in magnitude, as its exact integer digits, so that it reads back as an integer of the
    //    same value (the shortest digits of 2^60 would read back as a different integer);
    //  - from 2^64 to 1e21, as its exact plain digits (too large for an integer, it reads back as the same
    //    double);
    //  - from 1e21 on, in the shortest form with an exponent ("1e+21"), as JavaScript does from there on.
    // A fraction is written in the shortest form, plain or with an exponent, whichever is shorter.
    // Negative zero is written "-0.0", the one form that reads back as a double -0.0 ("-0" would read back
    // as the integer 0).
    bool writeDouble(double d)
    {
        if (!std::isfinite(d))
            return false;
        char buffer[40];
        char* end;
        if (d != std::trunc(d)) {
            end = std::to_chars(buffer, buffer + sizeof(buffer), d).ptr;
        } else if (std::fabs(d) >= 1e21) {
            end = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::scientific).ptr;
        } else if (d == 0) {
            end = std::signbit(d) ? std::copy_n("-0.0", 4, buffer) : std::copy_n("0", 1, buffer);
        } else if (d >= -0x1p63 && d < 0x1p63) {
            end = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<std::int64_t>(d)).ptr;
        } else if (d > 0 && d < 0x1p64) {
            end = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<std::uint64_t>(d)).ptr;
        } else {
            end = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::fixed).ptr;
        }
        return putLiteral(buffer, static_cast<std::size_t>(end - buffer));
    }

    // Quotes, backslashes and control characters escaped, everything else (the slash, DEL, U+2028, any
    // non-ASCII character) as it is; refused when the bytes are not UTF-8.
    bool writeString(std::string_view s)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        const auto* run = p;  // start of the bytes not yet copied
        // Room for the quotes and every byte as it is; an escape makes room for its own extra bytes.
        out_.room(s.size() + 2);
        out_.put('"');
        while (p < end) {
            if (end - p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if (!anyNotPlain(w)) {
                    p += 8;
                    continue;
                }
            }
            unsigned char c = *p;
            if (kPlain[c]) {
                ++p;
                continue;
            }
            if (c >= 0x80) {
                std::size_t length = utf8::sequenceLength(p, end);
                if (length == 0)
                    return false;
                if (asciiOnly_) {
                    out_.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
                    // Up to four bytes become at most two escapes of six; the closing quote's room is kept.
                    out_.room(static_cast<std::size_t>(end - p) + 12);
                    putCodePointEscape(codePointOf(p, length));
                    run = p + length;
                }
                p += length;
                continue;
            }
            out_.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            // The escape replaces one byte by at most six; the closing quote's room is kept.
            out_.room(static_cast<std::size_t>(end - p) + 6);
            out_.put('\\');
            switch (c) {
            case '"': out_.put('"'); break;
            case '\\': out_.put('\\'); break;
            case '\b': out_.put('b'); break;
            case '\f': out_.put('f'); break;
            case '\n': out_.put('n'); break;
            case '\r': out_.put('r'); break;
            case '\t': out_.put('t'); break;
            default: {
                const char escape[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out_.put(escape, sizeof(escape));
            }
            }
            run = ++p;
        }
        out_.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out_.put('"');
        return true;
    }

    static char32_t codePointOf(const unsigned char* p, std::size_t length)
    {
        switch (length) {
        case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
        }
    }

    // \uXXXX, or a surrogate pair of them past the Basic Multilingual Plane; room is made by the caller.
    void putCodePointEscape(char32_t code)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        auto put = [&](unsigned unit) {
            const char escape[] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                                   kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
            out_.put(escape, sizeof(escape));
        };
        if (code < 0x10000) {
            put(static_cast<unsigned>(code));
        } else {
            code -= 0x10000;
            put(0xD800 + static_cast<unsigned>(code >> 10));
            put(0xDC00 + static_cast<unsigned>(code & 0x3FF));
        }
    }

    // Nothing deeper than the reader accepts is written, which also keeps the recursion bounded.
    bool writeArray(const array& a, std::size_t depth)
    {
        if (depth > maxDepth)
            return false;
        out_.append('[');
        const std::size_t parts = inPart_ ? 1 : writingParts(a);
        if (!(parts > 1 ? writeElementsInParts(a, depth, parts) : writeElements(a.begin(), a.end(), depth)))
            return false;
        out_.append(']');
        return true;
    }

    bool writeElements(const value* begin, const value* end, std::size_t depth)
    {
        for (const value* element = begin; element != end; ++element) {
            if (element != begin)
                out_.append(',');
            if (!write(*element, depth))
                return false;
        }
        return true;
    }

    // Each part by a writer of its own, the first on this thread.
    bool writeElementsInParts(const array& a, std::size_t depth, std::size_t count)
    {
        struct Part {
            const value* begin = nullptr;
            const value* end = nullptr;
            std::optional<Writer> writer;
            bool written = false;
        };
        std::vector<Part> parts(count);
        const std::size_t each = a.size() / count;
        for (std::size_t i = 0; i < count; ++i) {
            parts[i].begin = a.begin() + i * each;
            parts[i].end = i + 1 == count ? a.end() : parts[i].begin + each;
        }
        // A part's exception (no memory) reaches the caller once every part is done.
        runInParts(count, [&](std::size_t i) {
            Part& part = parts[i];
            part.writer.emplace(sorted_, asciiOnly_, true);
            part.written = part.writer->writeElements(part.begin, part.end, depth);
        });
        // The texts joined in order, each copied by a thread of its own into room made once for all of them
        // and for some of what follows.
        std::vector<std::size_t> offsets(count);
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!parts[i].written)
                return false;
            offsets[i] = total + (i > 0 ? 1 : 0);
            total = offsets[i] + parts[i].writer->out_.size();
        }
        out_.room(total + total / 8 + 64 * 1024);
        char* joined = out_.claim(total);
        runInParts(count, [&](std::size_t i) {
            if (i > 0)
                joined[offsets[i] - 1] = ',';
            parts[i].writer->out_.copyTo(joined + offsets[i]);
        });
        return true;
    }

    bool writeObject(const object& o, std::size_t depth)
    {
        if (depth > maxDepth)
            return false;
        out_.append('{');
        if (sorted_) {
            // The members of every open object share one list; an object's own are at its end while it is
            // written, so sorting costs no allocation per object.
            std::size_t begin = members_.size();
            for (const auto& member : o)
                members_.push_back(&member);
            std::sort(members_.begin() + static_cast<std::ptrdiff_t>(begin), members_.end(), [](auto* a, auto* b) {
                // char_traits<char> compares as unsigned bytes, so this is UTF-8 byte order.
                return std::string_view(a->key()) < std::string_view(b->key());
            });
            for (std::size_t i = begin; i < begin + o.size(); ++i)
                if (!writeMember(*members_[i], i == begin, depth))
                    return false;
            members_.resize(begin);
        } else {
            bool first = true;
            for (const auto& member : o) {
                if (!writeMember(member, first, depth))
                    return false;
                first = false;
            }
        }
        out_.append('}');
        return true;
    }

    bool writeMember(const bj::key_value_pair& member, bool first, std::size_t depth)
    {
        if (!first)
            out_.append(',');
        if (!writeString(member.key()))
            return false;
        out_.append(':');
        return write(member.value(), depth);
    }

    bool sorted_;
    bool asciiOnly_;
    bool inPart_;  // a part of a long array: its own long arrays are written here, not split again
    Output out_;
    std::vector<const bj::key_value_pair*> members_;
};

}  // namespace

namespace {

// Every text written marks its size: a large one is large work (the memory it took goes back once idle).
template <class Written>
Written noted(Written text)
{
    if (text)
        memory::noteWork(text->size());
    return text;
}

}  // namespace

std::size_t writingParts(const array& a)
{
    if (a.size() < partsFrom || !(a.front().is_object() || a.front().is_array()))
        return 1;
    return partCount(a.size(), 256);
}

std::optional<std::string> serialize(const value& v)
{
    return noted(Writer(false).run(v));
}

std::optional<std::string> serializeSorted(const value& v)
{
    return noted(Writer(true).run(v));
}

std::optional<std::string> serialize(const object& o)
{
    return noted(Writer(false).run(o));
}

std::optional<std::string> serialize(const array& a)
{
    return noted(Writer(false).run(a));
}

std::optional<Text> serializeAscii(const array& a)
{
    return noted(Writer(false, true).runToText(a));
}

Text::Text() : Text(std::string_view()) {}

Text::Text(std::string_view text) : size_(text.size())
{
    auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer)
        throw std::bad_alloc();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    buffer_.reset(buffer);
}

Text::Text(char* buffer, std::size_t size, bool asciiWithoutNul) noexcept
    : buffer_(buffer), size_(size), ascii_(asciiWithoutNul)
{
}

Text Text::adopt(char* buffer, std::size_t size, bool asciiWithoutNul) noexcept
{
    return Text(buffer, size, asciiWithoutNul);
}

Text Text::slice(std::size_t from, std::size_t length) const
{
    Text copy(view().substr(from, length));
    copy.ascii_ = ascii_;
    return copy;
}

char* Text::release() noexcept
{
    size_ = 0;
    ascii_ = false;
    return buffer_.release();
}

void Text::Free::operator()(char* buffer) const noexcept
{
    std::free(buffer);
}

}  // namespace zel::json
