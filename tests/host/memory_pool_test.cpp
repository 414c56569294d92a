#include "host/memory_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "support/host_fixture.h"

namespace {

using Qel::CHUNK_SIZE;
using Qel::kBlockSizes;
using Qel::MemoryPool;
using Qel::PoolReallocate;

int Usage(const MemoryPool* pool) { return Qel::PoolMemoryUsage(pool); }

TEST(MemoryPoolTest, BlockSizesAreTheTableOfThisBuild) {
    const std::vector<std::uint32_t> sizes(kBlockSizes, kBlockSizes + Qel::kSizeClassCount);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizes, (std::vector<std::uint32_t>{12, 20, 24, 28, 32, 36, 48, 56, 112, 224, 448}));
    } else {
        // 64-bit: each size rounded up to a multiple of 16 for alignment.
        EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 32, 32, 32, 48, 48, 64, 112, 224, 448}));
    }
}

TEST(MemoryPoolTest, EachRequestGoesToTheSmallestClassThatHoldsIt) {
    Qel::CreateMemoryPool();
    EXPECT_EQ(Qel::SizeClassOf(0), -1);
    EXPECT_EQ(Qel::SizeClassOf(449), -1);
    EXPECT_EQ(Qel::SizeClassOf(1), 0);
    for (int c = 0; c < Qel::kSizeClassCount; ++c) {
        SCOPED_TRACE(c);
        const int sizeClass = Qel::SizeClassOf(kBlockSizes[c]);
        EXPECT_EQ(kBlockSizes[sizeClass], kBlockSizes[c]);
        EXPECT_LE(sizeClass, c);
        if (c + 1 < Qel::kSizeClassCount && kBlockSizes[c + 1] > kBlockSizes[c]) {
            EXPECT_EQ(Qel::SizeClassOf(kBlockSizes[c] + 1), c + 1);
        }
    }
    if (sizeof(void*) == 4) {
        struct Case { std::size_t size; int sizeClass; };
        for (Case c : {Case{12, 0}, {13, 1}, {20, 1}, {21, 2}, {25, 3}, {29, 4}, {33, 5}, {37, 6},
                       {49, 7}, {57, 8}, {113, 9}, {225, 10}, {448, 10}}) {
            SCOPED_TRACE(c.size);
            EXPECT_EQ(Qel::SizeClassOf(c.size), c.sizeClass);
        }
    }
}

TEST(MemoryPoolTest, FirstRequestOfAClassTakesOneChunkUntilItsBlocksAreUsed) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(Usage(pool), 0);
    const std::size_t blocksPerChunk = CHUNK_SIZE / kBlockSizes[0];
    if (sizeof(void*) == 4) {
        EXPECT_EQ(blocksPerChunk, 86016u);
    }
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < blocksPerChunk; ++i) {
        blocks.push_back(PoolReallocate(pool, nullptr, 0, 1));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
    blocks.push_back(PoolReallocate(pool, nullptr, 0, 1));
    EXPECT_EQ(Usage(pool), static_cast<int>(2 * CHUNK_SIZE));
    for (void* block : blocks) PoolReallocate(pool, block, 1, 0);
    EXPECT_EQ(Usage(pool), static_cast<int>(2 * CHUNK_SIZE));  // chunks are kept
}

TEST(MemoryPoolTest, LargeBlocksComeFromTheHeapAndCountAsRequested) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    void* top = PoolReallocate(pool, nullptr, 0, 448);
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
    void* large = PoolReallocate(pool, nullptr, 0, 449);
    EXPECT_EQ(pool->largeBytes, 449);
    void* moved = PoolReallocate(pool, PoolReallocate(pool, nullptr, 0, 500), 500, 600);
    EXPECT_EQ(pool->largeBytes, 449 + 600);
    PoolReallocate(pool, moved, 600, 0);
    PoolReallocate(pool, large, 449, 0);
    PoolReallocate(pool, top, 448, 0);
    EXPECT_EQ(pool->largeBytes, 0);
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
}

TEST(MemoryPoolTest, ResizeStaysInItsClassOrMovesWithItsBytes) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, 13));
    std::memcpy(block, "thirteen byte", 13);
    // Same class: same block, nothing copied.
    EXPECT_EQ(PoolReallocate(pool, block, 13, kBlockSizes[Qel::SizeClassOf(13)]), block);
    // Next class: a new block holding the old bytes.
    const std::size_t bigger = kBlockSizes[Qel::SizeClassOf(13)] + 1;
    char* moved = static_cast<char*>(PoolReallocate(pool, block, 13, bigger));
    EXPECT_NE(moved, block);
    EXPECT_EQ(std::memcmp(moved, "thirteen byte", 13), 0);
    // Shrinking into a smaller class copies the smaller size.
    char* shrunk = static_cast<char*>(PoolReallocate(pool, moved, bigger, 5));
    EXPECT_EQ(std::memcmp(shrunk, "thirt", 5), 0);
    PoolReallocate(pool, shrunk, 5, 0);
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 0), nullptr);
}

TEST(MemoryPoolTest, FreedBlocksComeBackLastInFirstOutWithTheirFirstWordCleared) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    void* a = PoolReallocate(pool, nullptr, 0, 40);
    void* b = PoolReallocate(pool, nullptr, 0, 40);
    std::memset(a, 0xAB, 40);
    std::memset(b, 0xCD, 40);
    PoolReallocate(pool, a, 40, 0);
    PoolReallocate(pool, b, 40, 0);
    void* first = PoolReallocate(pool, nullptr, 0, 40);
    void* second = PoolReallocate(pool, nullptr, 0, 40);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(*static_cast<void**>(first), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(first)[sizeof(void*)], 0xCD);  // the rest is not cleared
}

void* NoChunk(std::size_t) { return nullptr; }

TEST(MemoryPoolTest, FailedGrowthKeepsTheOldBlock) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, 30));
    std::memcpy(block, "kept", 5);
    Qel::SetChunkSource(NoChunk);
    EXPECT_EQ(PoolReallocate(pool, block, 30, 200), nullptr);  // class 9 has no chunk yet
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 200), nullptr);
    Qel::SetChunkSource(nullptr);
    EXPECT_STREQ(block, "kept");
    EXPECT_EQ(pool->chunkCount, 1);
    PoolReallocate(pool, block, 30, 0);
}

TEST(MemoryPoolTest, UsageStopsAtIntMaxInsteadOfOverflowing) {
    MemoryPool* pool = Qel::CreateMemoryPool();  // its counts are set by hand, never used
    pool->chunkCount = INT_MAX / static_cast<int>(CHUNK_SIZE);
    EXPECT_EQ(Usage(pool), pool->chunkCount * static_cast<int>(CHUNK_SIZE));
    pool->chunkCount += 1;
    EXPECT_EQ(Usage(pool), INT_MAX);
    pool->chunkCount = 0;
    if (sizeof(pool->largeBytes) > sizeof(int)) {
        // 64-bit: large blocks alone can exceed what an int counts.
        pool->largeBytes = INT_MAX;
        ++pool->largeBytes;
        EXPECT_EQ(Usage(pool), INT_MAX);
    }
}

class MemoryPoolHostTest : public OrvaneTest::HostTest {};

TEST_F(MemoryPoolHostTest, TheVmAllocatesFromThePoolAndUsageFollowsTheChunkArithmetic) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    MemoryPool* pool = static_cast<MemoryPool*>(ud);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(host->GetMemoryUsage(), pool->chunkCount * static_cast<int>(CHUNK_SIZE) + pool->largeBytes);
    const int chunksBefore = pool->chunkCount;
    // A 100,000-entry array part is one large block; many small tables fill chunks.
    ASSERT_EQ(RunLua("big = {} for i = 1, 100000 do big[i] = i end\n"
                     "small = {} for i = 1, 50000 do small[i] = {i} end"), "");
    EXPECT_GT(pool->largeBytes, 100000 * 8);
    EXPECT_GT(pool->chunkCount, chunksBefore);
    EXPECT_EQ(host->GetMemoryUsage(), pool->chunkCount * static_cast<int>(CHUNK_SIZE) + pool->largeBytes);
    const int chunksAfter = pool->chunkCount;
    ASSERT_EQ(RunLua("big = nil small = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(pool->chunkCount, chunksAfter);  // small blocks are never given back
    EXPECT_LT(pool->largeBytes, 100000 * 8);
}

}  // namespace
