// The request arena: several threads allocate from it at once, each block aligned and none overlapping.

#include "platform/in_parts.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace zel::json {
namespace {

TEST(JsonArena, ThreadsGetAlignedBlocksOfTheirOwn)
{
    struct Piece {
        unsigned char* at;
        std::size_t size;
        unsigned char mark;
    };
    for (int round = 0; round < 2; ++round) {  // a second arena must not reuse the first one's blocks
        Arena arena;
        boost::json::memory_resource& resource = *arena.storage().get();
        std::vector<std::vector<Piece>> pieces(6);
        runInParts(6, [&](std::size_t part) {
            std::mt19937 random(static_cast<unsigned>(part));
            for (int i = 0; i < 20000; ++i) {
                // Mostly small values, now and then one larger than a whole block.
                const std::size_t size = i % 997 == 0 ? (std::size_t(1) << 20) + i : random() % 200;
                const std::size_t alignment = std::size_t(1) << (random() % 7);
                auto* at = static_cast<unsigned char*>(resource.allocate(size, alignment));
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u);
                const auto mark = static_cast<unsigned char>(part * 31 + i);
                std::memset(at, mark, size);
                pieces[part].push_back({at, size, mark});
            }
        });
        // An empty piece may share its address with the next one.
        std::vector<Piece> all;
        for (const auto& own : pieces)
            std::copy_if(own.begin(), own.end(), std::back_inserter(all), [](const Piece& p) { return p.size > 0; });
        std::sort(all.begin(), all.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            ASSERT_LE(all[i].at + all[i].size, all[i + 1].at) << i;
        for (const Piece& piece : all)
            for (std::size_t b = 0; b < piece.size; b += 61)
                ASSERT_EQ(piece.at[b], piece.mark);
    }
}

}  // namespace
}  // namespace zel::json
