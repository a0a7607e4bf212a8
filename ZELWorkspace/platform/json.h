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
#include <vector>

namespace zel::json {

using boost::json::array;
using boost::json::object;
using boost::json::string;
using boost::json::value;

// Deeper documents are refused like any other unreadable text.
inline constexpr std::size_t maxDepth = 512;

// An arena for one request: every part of a value read into it is carved out of a few large blocks, and all
// of them go together with the arena. Values in it are never destroyed one by one and must not outlive it.
// One thread at a time allocates from it; a large text is read into it in parts at the same time, each part
// on a thread of its own in a lane of the arena (lanes()).
class Arena final : public boost::json::memory_resource {
public:
    Arena();
    ~Arena() override;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // What values are read into; it does not keep the arena alive.
    boost::json::storage_ptr storage() noexcept;
    // `count` lanes for other threads, made on the arena's own thread and gone with the arena. Each lane is
    // used by one thread at a time, from blocks of its own; a lane and the arena are the same storage to the
    // values, so that values move between them without a copy.
    std::vector<boost::json::storage_ptr> lanes(std::size_t count);

    // Values are carved from the current block by moving a pointer.
    class Blocks {
    public:
        Blocks() = default;
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;
        ~Blocks();
        void* allocate(std::size_t bytes, std::size_t alignment)
        {
            const auto next = reinterpret_cast<std::uintptr_t>(next_);
            const auto end = reinterpret_cast<std::uintptr_t>(end_);
            // In addresses, so that an aligned start past the block's end compares as such.
            const std::uintptr_t at = (next + alignment - 1) & ~std::uintptr_t(alignment - 1);
            if (end != 0 && at <= end && bytes <= end - at) {
                next_ = reinterpret_cast<char*>(at + bytes);
                return reinterpret_cast<void*>(at);
            }
            return fromNewBlock(bytes, alignment);
        }

    private:
        void* fromNewBlock(std::size_t bytes, std::size_t alignment);
        char* next_ = nullptr;
        char* end_ = nullptr;
        std::size_t nextBlock_ = 64 * 1024;
        std::vector<void*> blocks_;
    };

    class Lane;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override { return blocks_.allocate(bytes, alignment); }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const memory_resource& other) const noexcept override;

    Blocks blocks_;
    std::vector<std::unique_ptr<Lane>> lanes_;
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
    // A copy of `length` bytes from `from`, known to be ASCII without NUL when this text is.
    Text slice(std::size_t from, std::size_t length) const;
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

// The storages `count` parts of a text can be read into at the same time, the first on this thread: an arena
// and lanes of it, or the default heap for each; nothing for any other storage.
std::optional<std::vector<boost::json::storage_ptr>> storagesForParts(const boost::json::storage_ptr& storage,
                                                                      std::size_t count);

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

// How the reader and the writer split their work into parts for several threads (the benchmarks give other
// readers and writers the same parts): the positions of the commas between records at which parse() cuts
// `text` into an arena (none: it is read in one piece), and the number of parts the elements of `a` are
// written in (equal shares in order, the last one with the rest).
std::vector<std::size_t> readingCuts(std::string_view text);
std::size_t writingParts(const array& a);

// The same text with every character past ASCII written as a \u escape (a surrogate pair past U+FFFF): the
// same value, in a text the page's engine keeps in one byte a character and reads fastest. Every byte is
// ASCII other than NUL (control characters are escaped too), and the text says so.
std::optional<Text> serializeAscii(const array& a);

// Same as serialize, with object keys sorted by their UTF-8 bytes at every level.
std::optional<std::string> serializeSorted(const value& v);

// The same JSON value: numbers by value whatever their kind (1 == 1.0), objects by members in any order.
bool equal(const value& a, const value& b);

}  // namespace zel::json

// A lane of an arena, for the thread that reads one part of a text.
class zel::json::Arena::Lane final : public boost::json::memory_resource {
public:
    explicit Lane(const Arena& arena) : arena_(arena) {}
    const Arena& arena() const noexcept { return arena_; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override { return blocks_.allocate(bytes, alignment); }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const memory_resource& other) const noexcept override { return other == arena_; }

    const Arena& arena_;
    Blocks blocks_;
};

// Nothing in an arena is given back before the arena goes, so its values need no destruction.
template <>
struct boost::json::is_deallocate_trivial<zel::json::Arena> : std::true_type {};
template <>
struct boost::json::is_deallocate_trivial<zel::json::Arena::Lane> : std::true_type {};
