/*
 * Checks the map that keeps one number per memory block, on both of its ways of storing. Given the
 * pool's block places, it treats blocks inside the pool's chunks differently from large ones,
 * which shows in what remains after an erase. Without places everything is hashed by address.
 * Either way its memory is drawn from a budget, which can refuse growth and must get everything
 * back on Clear.
 */
#include "heap/block_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/memory_pool.h"
#include "host/pool_regions.h"

namespace {

using namespace Qel;
using Heap::CBlockMap;

// Values of blocks in the pool's chunks, over several chunks of every class
// and chunks taken after the map was made, and of large blocks; a region
// block's value stays after it is freed until it is set again.
TEST(BlockMapTest, KeepsAValuePerBlockOfThePoolAndOfTheHeap) {
    InstallPoolBlockPlaces();
    MemoryPool* pool = CreateMemoryPool();
    ASSERT_NE(pool, nullptr);
    Heap::CMemoryBudget budget;
    CBlockMap map(&budget, Heap::FindBlockPlaces(LuaPoolAlloc), pool);
    struct Block {
        void* address;
        std::size_t size;
    };
    std::vector<Block> blocks;
    std::uint32_t value = 1;
    for (int round = 0; round < 3; ++round) {
        for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
            const std::size_t size = pool->blockSizes[sizeClass];
            // Just over half a chunk's worth per round, so three rounds overflow the first chunk:
            // if 100 blocks fit, each round takes 51 and the total is 153.
            for (std::size_t i = 0; i < CHUNK_SIZE / size / 2 + 1; ++i) {
                blocks.push_back({PoolAllocate(pool, size), size});
                ASSERT_TRUE(map.Set(blocks.back().address, value++));
            }
        }
        // One byte past the largest class is the smallest size that counts as large.
        for (std::size_t size : {kLargestClassBlock + 1, std::size_t{100000}}) {
            blocks.push_back({PoolAllocate(pool, size), size});
            ASSERT_TRUE(map.Set(blocks.back().address, value++));
        }
    }
    // Values rise by one from 1 in the order of the blocks, so block i holds i + 1 and 0 is left
    // to mean no value. Reading only after all are set also shows a block that overwrote another's
    // value.
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(map.Get(blocks[i].address), i + 1) << i;
    for (const Block& block : blocks) {
        // Erased before the free, while the address still belongs to this block.
        map.Erase(block.address, block.size);
        PoolFree(pool, block.address, block.size);
    }
    EXPECT_EQ(map.Get(blocks[0].address), 1u) << "a freed class block keeps its value";
    EXPECT_EQ(map.Get(blocks[blocks.size() - 1].address), 0u) << "a freed large block has none";
    EXPECT_GT(budget.InUse(), 0u);
    // The map object outlives the pool in this scope, so it is emptied before the pool is retired.
    map.Clear();
    EXPECT_EQ(budget.InUse(), 0u);
    RetireMemoryPool(pool);
}

TEST(BlockMapTest, WithoutPlacesEveryBlockGoesToTheHash) {
    Heap::CMemoryBudget budget;
    CBlockMap map(&budget);
    std::vector<int> memory(10000);
    for (std::size_t i = 0; i < memory.size(); ++i) ASSERT_TRUE(map.Set(&memory[i], static_cast<std::uint32_t>(i + 1)));
    // Removing every other entry shows that an erase does not hide the entries that stay.
    for (std::size_t i = 0; i < memory.size(); i += 2) map.Erase(&memory[i], sizeof(int));
    for (std::size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(map.Get(&memory[i]), i % 2 == 0 ? 0u : i + 1) << i;
    // 10000 values of four bytes need 40000 bytes even without their keys, so a budget of 4096 has
    // to refuse one before the loop runs out.
    Heap::CMemoryBudget tight(4096);
    CBlockMap limited(&tight);
    bool refused = false;
    for (std::size_t i = 0; i < memory.size() && !refused; ++i) refused = !limited.Set(&memory[i], 1);
    EXPECT_TRUE(refused) << "growth beyond the budget fails, and reports it";
}

}  // namespace
