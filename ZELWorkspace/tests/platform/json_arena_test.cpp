// The request arena: the arena and its lanes, each used by a thread of its own at the same time, give aligned
// blocks that never overlap, and values move between them without a copy.

#include "platform/in_parts.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace zel::json {
namespace {

TEST(JsonArena, ThreadsInLanesGetAlignedBlocksOfTheirOwn)
{
    struct Piece {
        unsigned char* at;
        std::size_t size;
        unsigned char mark;
    };
    for (int round = 0; round < 2; ++round) {  // a second arena must not reuse the first one's blocks
        Arena arena;
        std::vector<boost::json::storage_ptr> storages{arena.storage()};
        for (auto& lane : arena.lanes(5))
            storages.push_back(std::move(lane));
        std::vector<std::vector<Piece>> pieces(6);
        runInParts(6, [&](std::size_t part) {
            boost::json::memory_resource& resource = *storages[part].get();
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

TEST(JsonArena, ValuesMoveBetweenLanesWithoutACopy)
{
    Arena arena;
    const auto lanes = arena.lanes(2);
    array joined(arena.storage());
    for (const auto& lane : lanes) {
        value record(object{{"name", std::string(100, 'n')}}, lane);
        const char* text = record.at("name").as_string().data();
        joined.push_back(std::move(record));
        EXPECT_EQ(joined.back().at("name").as_string().data(), text);  // moved, not copied into the arena
    }
    // Any other storage is not the arena: there a value is copied.
    boost::json::monotonic_resource other;
    value stranger(object{{"name", std::string(100, 's')}}, &other);
    const char* text = stranger.at("name").as_string().data();
    joined.push_back(std::move(stranger));
    EXPECT_NE(joined.back().at("name").as_string().data(), text);
}

}  // namespace
}  // namespace zel::json
