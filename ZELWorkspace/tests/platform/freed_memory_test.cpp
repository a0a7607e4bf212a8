#include "platform/freed_memory.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <malloc.h>

namespace zel {
namespace {

TEST(FreedMemory, LargeBlocksAreKeptForReuseUntilReleased) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator";
#else
    memory::keepFreedBlocks();
    constexpr std::size_t size = std::size_t(64) << 20;  // past the C library's own limit for keeping blocks
    auto* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    EXPECT_EQ(mallinfo2().hblkhd, 0u) << "a large block still got a mapping of its own";
    std::free(block);
    const auto kept = mallinfo2();
    EXPECT_GE(kept.fordblks, size) << "the freed block went back to the system";

    // The same size again is served from what was kept: the heap does not grow.
    block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mallinfo2().arena, kept.arena);
    std::free(block);

    memory::releaseFreedBlocks();
    EXPECT_LE(mallinfo2().arena + size, kept.arena) << "the kept blocks were not given back";
#endif
}

TEST(FreedMemory, LargeTextsReadOrWrittenMarkLargeWork) {
    memory::takeLargeWork();
    const std::string small = "[\"" + std::string(1000, 'x') + "\"]";
    const std::string large = "[\"" + std::string(memory::largeWorkBytes, 'x') + "\"]";
    ASSERT_TRUE(json::parse(small));
    ASSERT_TRUE(json::serialize(*json::parse(small)));
    EXPECT_FALSE(memory::takeLargeWork());

    ASSERT_TRUE(json::parse(large));
    EXPECT_TRUE(memory::takeLargeWork());
    EXPECT_FALSE(memory::takeLargeWork()) << "the mark is cleared once taken";
    // Read whether it parses or not: the text was taken all the same.
    EXPECT_FALSE(json::parse(large.substr(0, large.size() - 1)));
    EXPECT_TRUE(memory::takeLargeWork());

    const json::array value{std::string(memory::largeWorkBytes, 'y')};
    memory::takeLargeWork();
    ASSERT_TRUE(json::serialize(value));
    EXPECT_TRUE(memory::takeLargeWork());
    ASSERT_TRUE(json::serializeAscii(value));
    EXPECT_TRUE(memory::takeLargeWork());
}

}  // namespace
}  // namespace zel
