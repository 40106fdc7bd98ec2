// The list blocks: records in fixed chunks that never move while the list grows,
// and pages copied out across chunk boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "queries/record_block.h"

namespace tvbase {
namespace {

// Each record holds its own index in every byte pair, so a record out of place
// or cut at a chunk boundary shows.
void fill(uint8_t* record, size_t size, int32_t index) {
    for (size_t b = 0; b + 1 < size; b += 2) {
        record[b] = static_cast<uint8_t>(index >> 8);
        record[b + 1] = static_cast<uint8_t>(index);
    }
}

bool holds(const uint8_t* record, size_t size, int32_t index) {
    std::vector<uint8_t> expected(size, 0);
    fill(expected.data(), size, index);
    return std::memcmp(record, expected.data(), size) == 0;
}

TEST(RecordBlock, GrowingNeverMovesWhatItHolds) {
    for (const size_t size : {size_t{128}, size_t{544}, size_t{70000}}) {
        RecordBlock block(size);
        std::vector<const uint8_t*> where;
        const int32_t total = size > RecordBlock::kChunkBytes ? 40 : 3000;
        for (int32_t i = 0; i < total; ++i) {
            ASSERT_TRUE(block.reserve(i + 1));
            uint8_t* record = block.append();
            fill(record, size, i);
            where.push_back(record);
        }
        for (int32_t i = 0; i < total; ++i) {
            ASSERT_EQ(block.record(i), where[static_cast<size_t>(i)]) << size << " at " << i;
            ASSERT_TRUE(holds(block.record(i), size, i)) << size << " at " << i;
        }
        // What it holds stays within a chunk of the records themselves.
        const size_t records = static_cast<size_t>(total) * size;
        EXPECT_LE(block.bytesHeld(), records + RecordBlock::kChunkBytes + size + 1024);
    }
}

// Past its first chunk a block grows into a region sized for its most records:
// it refuses more than that, keeps what it holds through a swap, and after a
// release grows again from nothing.
TEST(RecordBlock, GrowsWithinItsMostRecordsAndAgainAfterARelease) {
    constexpr size_t kSize = 544;
    constexpr int32_t kMost = 1000;
    RecordBlock block(kSize, kMost);
    EXPECT_FALSE(block.reserve(kMost + 1));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(block.reserve(kMost)) << round;
        for (int32_t i = 0; i < kMost; ++i) fill(block.append(), kSize, i + round);
        RecordBlock other(kSize, kMost);
        other.swap(block);
        for (int32_t i = 0; i < kMost; ++i) {
            ASSERT_TRUE(holds(other.record(i), kSize, i + round)) << round << " at " << i;
        }
        other.swap(block);
        block.release();
        EXPECT_EQ(block.count(), 0);
        EXPECT_EQ(block.bytesHeld(), 0u);
    }
}

TEST(RecordBlock, PagesAcrossChunkBoundaries) {
    constexpr size_t kSize = 544;
    RecordBlock block(kSize);
    const int32_t perChunk = block.recordsPerChunk();
    const int32_t total = 3 * perChunk + 5;
    ASSERT_TRUE(block.reserve(total));
    for (int32_t i = 0; i < total; ++i) fill(block.append(), kSize, i);
    const struct {
        int32_t first, count;
    } pages[] = {
        {0, total},                // everything at once
        {perChunk - 1, 2},         // the last of one chunk and the first of the next
        {perChunk, perChunk},      // exactly one chunk
        {perChunk - 3, perChunk + 6},  // one whole chunk and a bit on both sides
        {total - 1, 1},            // the very last record
        {5, 0},                    // nothing
    };
    for (const auto& page : pages) {
        // One record more than the page, to see that nothing is written past it.
        std::vector<uint8_t> out(static_cast<size_t>(page.count + 1) * kSize, 0xEE);
        block.copyOut(page.first, page.count, out.data());
        for (int32_t i = 0; i < page.count; ++i) {
            ASSERT_TRUE(holds(out.data() + static_cast<size_t>(i) * kSize, kSize, page.first + i))
                << "page at " << page.first << ", record " << i;
        }
        for (size_t b = static_cast<size_t>(page.count) * kSize; b < out.size(); ++b) {
            ASSERT_EQ(out[b], 0xEE) << "written past the page at " << page.first;
        }
    }
}

TEST(RecordBlock, ShrinkGivesBackUnusedChunksAndKeepsTheRecords) {
    RecordBlock block(128);
    const int32_t perChunk = block.recordsPerChunk();
    ASSERT_TRUE(block.reserve(4 * perChunk));
    for (int32_t i = 0; i < perChunk + 1; ++i) fill(block.append(), 128, i);
    const size_t before = block.bytesHeld();
    block.shrinkToFit();
    EXPECT_LT(block.bytesHeld(), before);
    EXPECT_EQ(block.peakBytes(), before);
    for (int32_t i = 0; i < perChunk + 1; ++i) ASSERT_TRUE(holds(block.record(i), 128, i));
    RecordBlock other(128);
    other.swap(block);
    EXPECT_EQ(other.count(), perChunk + 1);
    EXPECT_EQ(block.count(), 0);
    EXPECT_TRUE(holds(other.record(perChunk), 128, perChunk));
    other.release();
    EXPECT_EQ(other.bytesHeld(), 0u);
    // An empty block shrinks to nothing.
    RecordBlock empty(128);
    ASSERT_TRUE(empty.reserve(10));
    empty.shrinkToFit();
    EXPECT_EQ(empty.bytesHeld(), 0u);
}

}  // namespace
}  // namespace tvbase
