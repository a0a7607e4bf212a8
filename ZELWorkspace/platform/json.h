#pragma once
// The program's one JSON reader and writer.
//
// Boost.JSON holds the values; reading goes through our own parse handler so that every double is taken
// from its literal text exactly (std::from_chars), and writing goes through our own compact writer
// (shortest round-trip numbers, a whole double without a fraction, no non-finite numbers, valid UTF-8 only).

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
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

// An arena for one request: every part of a value read into it is carved out of a few large blocks, and all
// of them go together with the arena. Values in it are never destroyed one by one and must not outlive it.
// Several threads may allocate from it at once (each from blocks of its own), so that a large text can be
// read in parts at the same time.
class Arena final : public boost::json::memory_resource {
public:
    Arena();
    ~Arena() override;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // What values are read into; it does not keep the arena alive.
    boost::json::storage_ptr storage() noexcept;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

    struct Chain;
    struct Parts;
    Chain* chainOfThisThread();
    void* fromNewBlock(Chain& chain, std::size_t bytes, std::size_t alignment);

    std::unique_ptr<Parts> parts_;
    const std::uint64_t serial_;
};

// JSON text in a buffer of its own, always followed by a NUL, so that it can be handed on (to the web view)
// without a copy.
class Text {
public:
    // The empty text.
    Text();
    // A copy of `text`, of which nothing is known.
    explicit Text(std::string_view text);
    // Takes `buffer`, allocated with std::malloc, holding `size` bytes and a NUL after them.
    static Text adopt(char* buffer, std::size_t size, bool asciiWithoutNul) noexcept;

    std::string_view view() const noexcept { return {buffer_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    // True when the writer made every byte ASCII other than NUL (serializeAscii): nothing needs checking.
    bool asciiWithoutNul() const noexcept { return ascii_; }
    // The buffer, size() bytes and the NUL, for the caller to free with std::free; the text is then empty.
    char* release() noexcept;

private:
    Text(char* buffer, std::size_t size, bool asciiWithoutNul) noexcept;
    struct Free {
        void operator()(char* buffer) const noexcept;
    };
    std::unique_ptr<char, Free> buffer_;
    std::size_t size_ = 0;
    bool ascii_ = false;
};

// Whether several threads may allocate from `storage` at once (an arena, or the default heap).
bool allocatesFromManyThreads(const boost::json::storage_ptr& storage);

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
// same value, in a text the page's engine keeps in one byte a character and reads fastest. Every byte is
// ASCII other than NUL (control characters are escaped too), and the text says so.
std::optional<Text> serializeAscii(const array& a);

// Same as serialize, with object keys sorted by their UTF-8 bytes at every level.
std::optional<std::string> serializeSorted(const value& v);

// The same JSON value: numbers by value whatever their kind (1 == 1.0), objects by members in any order.
bool equal(const value& a, const value& b);

}  // namespace zel::json

// Nothing in an arena is given back before the arena goes, so its values need no destruction.
template <>
struct boost::json::is_deallocate_trivial<zel::json::Arena> : std::true_type {};
