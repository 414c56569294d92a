// The VM memory pool: class table, carving, free lists, large blocks,
// usage arithmetic, chunk reuse across hosts, invariants and, in the
// sanitizer build, the poisoning of what the pool does not hand out.
#include "host/memory_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#if defined(__SANITIZE_ADDRESS__)
// Drives the pool through PoolReallocate as Lua drives an allocator: a null block with a new size
// allocates, a new size of 0 frees, and otherwise the block is resized, the caller stating its old
// size. Tests then read usage, counters or the pool's own fields. The chunk source and the spare
// chunks are shared by the process, so tests put the source back and compare counts with earlier
// readings. The last ones run a real Lua VM on the pool. POOL_TEST_POISONING marks a sanitizer
// build, which adds the poisoning tests and drops checks that poisoned bytes or a moving realloc
// would upset.
#define POOL_TEST_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_POISONING 1
#endif
#endif
#if defined(POOL_TEST_POISONING)
#include <sanitizer/asan_interface.h>
#endif

#include "support/host_fixture.h"

namespace {

using Qel::CHUNK_SIZE;
using Qel::kBlockSizes;
using Qel::MemoryPool;
using Qel::PoolReallocate;

int Usage(const MemoryPool* pool) { return Qel::PoolMemoryUsage(pool); }

TEST(MemoryPoolTest, BlockSizesAreTheTableOfThisBuild) {
    const std::vector<std::uint32_t> sizes(kBlockSizes, kBlockSizes + Qel::kSizeClassCount);
    // Pointer size picks the expected table, because Lua's objects hold pointers and so differ in
    // size between the two builds.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizes, (std::vector<std::uint32_t>{12, 20, 24, 28, 32, 36, 48, 56, 112, 224, 448}));
    } else {
        // 64-bit: fitted to 64-bit Lua's object sizes, 8-byte aligned.
        EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 40, 48, 64, 80, 128, 160, 224, 320, 448}));
    }
}

TEST(MemoryPoolTest, EachRequestGoesToTheSmallestClassThatHoldsIt) {
    Qel::CreateMemoryPool();
    // Both ends fall outside the classes: 0 asks for no block, and 449 is one byte more than the
    // largest block, 448.
    EXPECT_EQ(Qel::SizeClassOf(0), -1);
    EXPECT_EQ(Qel::SizeClassOf(449), -1);
    EXPECT_EQ(Qel::SizeClassOf(1), 0);
    for (int c = 0; c < Qel::kSizeClassCount; ++c) {
        SCOPED_TRACE(c);
        const int sizeClass = Qel::SizeClassOf(kBlockSizes[c]);
        EXPECT_EQ(kBlockSizes[sizeClass], kBlockSizes[c]);
        // If two classes had the same size, the lower index would be a right answer too, so the
        // index may be below c while the size must match exactly.
        EXPECT_LE(sizeClass, c);
        // One byte past a block size must move to the next class. The size comparison skips equal
        // neighbours, where c + 1 would not be the right answer.
        if (c + 1 < Qel::kSizeClassCount && kBlockSizes[c + 1] > kBlockSizes[c]) {
            EXPECT_EQ(Qel::SizeClassOf(kBlockSizes[c] + 1), c + 1);
        }
    }
    struct Case { std::size_t size; int sizeClass; };
    // The pairs sit on both sides of the class borders. On 64-bit, 32 still fits class 1 but 33
    // needs the 40-byte blocks of class 2.
    const std::vector<Case> cases =
        sizeof(void*) == 4
            ? std::vector<Case>{{12, 0}, {13, 1}, {20, 1}, {21, 2}, {25, 3}, {29, 4}, {33, 5},
                                {37, 6}, {49, 7}, {57, 8}, {113, 9}, {225, 10}, {448, 10}}
            : std::vector<Case>{{16, 0}, {17, 1}, {32, 1}, {33, 2}, {40, 2}, {41, 3}, {48, 3},
                                {49, 4}, {64, 4}, {65, 5}, {80, 5}, {81, 6}, {128, 6}, {129, 7},
                                {160, 7}, {161, 8}, {184, 8}, {224, 8}, {225, 9}, {320, 9},
                                {321, 10}, {448, 10}};
    for (Case c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Qel::SizeClassOf(c.size), c.sizeClass);
    }
}

TEST(MemoryPoolTest, FirstRequestOfAClassTakesOneChunkUntilItsBlocksAreUsed) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(Usage(pool), 0);
    const std::size_t blocksPerChunk = CHUNK_SIZE / kBlockSizes[0];
    if (sizeof(void*) == 4) {
        // 86016 blocks of 12 bytes take 1,032,192 bytes.
        EXPECT_EQ(blocksPerChunk, 86016u);
    }
    std::vector<void*> blocks;
    // One-byte requests go to class 0, so exactly this many of them use up the first chunk.
    for (std::size_t i = 0; i < blocksPerChunk; ++i) {
        blocks.push_back(PoolReallocate(pool, nullptr, 0, 1));
        ASSERT_NE(blocks.back(), nullptr);
    }
    // Usage counts whole chunks, not the bytes handed out, so it stays at one chunk from the first
    // block to the last.
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
    // The first chunk has no block left and none was freed, so this one request brings in a second
    // chunk.
    blocks.push_back(PoolReallocate(pool, nullptr, 0, 1));
    EXPECT_EQ(Usage(pool), static_cast<int>(2 * CHUNK_SIZE));
    for (void* block : blocks) PoolReallocate(pool, block, 1, 0);
    EXPECT_EQ(Usage(pool), static_cast<int>(2 * CHUNK_SIZE));  // chunks are kept
    EXPECT_TRUE(Qel::PoolInvariantsHold(pool));
    Qel::RetireMemoryPool(pool);
}

TEST(MemoryPoolTest, LargeBlocksComeFromTheHeapAndCountAsRequested) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    // 448 is the largest size served from a chunk; the 449 below is the smallest that goes to the
    // heap.
    void* top = PoolReallocate(pool, nullptr, 0, 448);
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
    void* large = PoolReallocate(pool, nullptr, 0, 449);
    EXPECT_EQ(pool->largeBytes, 449);
    // The inner call allocates 500 bytes and the outer one resizes them to 600. The count passes
    // through 449 + 500 and must end at 449 + 600 = 1049, with the old 500 taken off.
    void* moved = PoolReallocate(pool, PoolReallocate(pool, nullptr, 0, 500), 500, 600);
    EXPECT_EQ(pool->largeBytes, 449 + 600);
    PoolReallocate(pool, moved, 600, 0);
    PoolReallocate(pool, large, 449, 0);
    PoolReallocate(pool, top, 448, 0);
    EXPECT_EQ(pool->largeBytes, 0);
    // With the large bytes back at 0, what remains is the chunk that served the 448-byte block;
    // freeing that block does not return it.
    EXPECT_EQ(Usage(pool), static_cast<int>(CHUNK_SIZE));
}

TEST(MemoryPoolTest, ResizeStaysInItsClassOrMovesWithItsBytes) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, 13));
    // The text is exactly 13 bytes without its terminator, so it is compared with memcmp and not
    // as a string.
    std::memcpy(block, "thirteen byte", 13);
    // Same class: same block, nothing copied.
    EXPECT_EQ(PoolReallocate(pool, block, 13, kBlockSizes[Qel::SizeClassOf(13)]), block);
    // Next class: a new block holding the old bytes.
    const std::size_t bigger = kBlockSizes[Qel::SizeClassOf(13)] + 1;
    // On 64-bit, 13 bytes lie in a 16-byte block and 17 no longer fit; on 32-bit the step is from
    // 20 to 21. The old size passed here tells the pool how many bytes to carry over.
    char* moved = static_cast<char*>(PoolReallocate(pool, block, 13, bigger));
    EXPECT_NE(moved, block);
    EXPECT_EQ(std::memcmp(moved, "thirteen byte", 13), 0);
    // Shrinking into a smaller class copies the smaller size.
    char* shrunk = static_cast<char*>(PoolReallocate(pool, moved, bigger, 5));
    EXPECT_EQ(std::memcmp(shrunk, "thirt", 5), 0);
    PoolReallocate(pool, shrunk, 5, 0);
    // With no block and no size there is nothing to do, and the result is null without being a
    // failure.
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 0), nullptr);
}

// A large block that stays large goes to the heap's realloc, which shrinks
// it where it is (copying it through a new block could not keep its address)
// and may grow it in place; either way its bytes and the usage follow.
TEST(MemoryPoolTest, LargeBlocksAreResizedByTheHeapWithTheirBytes) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    const std::size_t large = 8 << 20;
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, large));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'a', large);
    // From 8 MiB to 4 MiB, both far above the 448-byte limit, so the block stays a heap block.
    char* shrunk = static_cast<char*>(PoolReallocate(pool, block, large, large / 2));
#if !defined(POOL_TEST_POISONING)  // the sanitizer's realloc always moves, to catch uses of the old block
    EXPECT_EQ(shrunk, block);
#endif
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(pool->largeBytes, static_cast<std::ptrdiff_t>(large / 2));
    char* grown = static_cast<char*>(PoolReallocate(pool, shrunk, large / 2, 2 * large));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(pool->largeBytes, static_cast<std::ptrdiff_t>(2 * large));
    EXPECT_EQ(grown[0], 'a');
    // The last byte that survived the shrink to 4 MiB; growing to 16 MiB must carry over
    // everything up to here.
    EXPECT_EQ(grown[large / 2 - 1], 'a');
    // A resize the heap refuses leaves the block and the count as they were.
    const std::size_t tooLarge = ~static_cast<std::size_t>(0) / 2;
    // Half the address space is more than the heap can supply. A refused realloc leaves the old
    // block valid, so the caller still owns it and has to free it with its old size.
    EXPECT_EQ(PoolReallocate(pool, grown, 2 * large, tooLarge), nullptr);
    EXPECT_EQ(pool->largeBytes, static_cast<std::ptrdiff_t>(2 * large));
    EXPECT_EQ(grown[large / 2 - 1], 'a');
    PoolReallocate(pool, grown, 2 * large, 0);
    EXPECT_EQ(pool->largeBytes, 0);
    Qel::RetireMemoryPool(pool);
}

TEST(MemoryPoolTest, FreedBlocksComeBackLastInFirstOutWithTheirFirstWordCleared) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    void* a = PoolReallocate(pool, nullptr, 0, 40);
    void* b = PoolReallocate(pool, nullptr, 0, 40);
    // Two different fill bytes show later which block came back and which of its bytes were
    // rewritten.
    std::memset(a, 0xAB, 40);
    std::memset(b, 0xCD, 40);
    PoolReallocate(pool, a, 40, 0);
    PoolReallocate(pool, b, 40, 0);
    void* first = PoolReallocate(pool, nullptr, 0, 40);
    void* second = PoolReallocate(pool, nullptr, 0, 40);
    // b was freed last, so it is handed out first.
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(*static_cast<void**>(first), nullptr);
    // The byte right after the first word still has b's fill, so callers cannot count on zeroed
    // memory.
    EXPECT_EQ(static_cast<unsigned char*>(first)[sizeof(void*)], 0xCD);  // the rest is not cleared
}

// A chunk source that refuses each request, standing in for a process out of memory.
void* NoChunk(std::size_t) { return nullptr; }

TEST(MemoryPoolTest, FailedGrowthKeepsTheOldBlock) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, 30));
    std::memcpy(block, "kept", 5);
    Qel::SetChunkSource(NoChunk);
    // On both builds 200 bytes need a 224-byte block, a class this pool has not used, so the move
    // cannot go ahead without a new chunk.
    EXPECT_EQ(PoolReallocate(pool, block, 30, 200), nullptr);  // class 9 has no chunk yet
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 200), nullptr);
    // Null brings back the default source. It is shared by the process, so leaving NoChunk in
    // place would starve the pools of later tests.
    Qel::SetChunkSource(nullptr);
    EXPECT_STREQ(block, "kept");
    // The one chunk is that of the 30-byte request; the refused ones must not be counted.
    EXPECT_EQ(pool->chunkCount, 1);
    PoolReallocate(pool, block, 30, 0);
}

// The counters follow what Lua asked for, call by call: growth to the
// allocated bytes, shrinkage to the freed ones, nothing for a failed call.
TEST(MemoryPoolTest, ByteCountersAddWhatEachCallGrewOrShrank) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    void* small = PoolReallocate(pool, nullptr, 0, 30);
    void* large = PoolReallocate(pool, nullptr, 0, 1000);
    struct Step {
        const char* what;
        std::size_t osize, nsize;
        bool withoutChunks;
        std::uint64_t allocated, freed;  // after the step
    };
    // Each row gives the running totals after its step. 30 + 1000 start at 1030; growing 30 to 31
    // adds 1 and 31 to 100 adds 69, making 1100. Shrinking 100 to 20 frees 80, and the last 20,
    // then 100 and 900 bytes, bring the freed total to 1100 as well.
    const Step steps[] = {
        {"start", 0, 0, false, 1030, 0},
        {"grow in class", 30, 31, false, 1031, 0},
        {"move to a larger class", 31, 100, false, 1100, 0},
        {"failed move", 100, 300, true, 1100, 0},
        {"failed new block", 0, 300, true, 1100, 0},
        {"shrink across classes", 100, 20, false, 1100, 80},
        {"free", 20, 0, false, 1100, 100},
        {"large shrinks", 1000, 900, false, 1100, 200},
        {"large freed", 900, 0, false, 1100, 1100},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.withoutChunks) Qel::SetChunkSource(NoChunk);
        // The steps with an old size of 900 or more belong to the large block, the others to the
        // small one. Being a reference, it carries the new pointer on to the next step.
        void*& block = step.osize >= 900 ? large : small;
        // The start row has equal sizes and makes no call; it checks the totals of the two
        // allocations above.
        if (step.osize != step.nsize) {
            void* result = PoolReallocate(pool, step.osize == 0 ? nullptr : block, step.osize, step.nsize);
            // Null is a failure unless the call was a free. After a failure the old block is still
            // owned, so its pointer must be kept for the next step.
            if (result != nullptr || step.nsize == 0) block = result;
        }
        Qel::SetChunkSource(nullptr);
        const Qel::PoolCounters counters = Qel::ReadPoolCounters(pool);
        EXPECT_EQ(counters.allocatedBytes, step.allocated);
        EXPECT_EQ(counters.freedBytes, step.freed);
    }
}

TEST(MemoryPoolTest, UsageStopsAtIntMaxInsteadOfOverflowing) {
    MemoryPool* pool = Qel::CreateMemoryPool();  // its counts are set by hand, never used
    // Rounded down, this is the largest number of chunks whose bytes still fit in an int; one more
    // must give INT_MAX and not a negative number.
    pool->chunkCount = INT_MAX / static_cast<int>(CHUNK_SIZE);
    EXPECT_EQ(Usage(pool), pool->chunkCount * static_cast<int>(CHUNK_SIZE));
    pool->chunkCount += 1;
    EXPECT_EQ(Usage(pool), INT_MAX);
    pool->chunkCount = 0;
    if (sizeof(pool->largeBytes) > sizeof(int)) {
        // 64-bit: large blocks alone can exceed what an int counts.
        pool->largeBytes = INT_MAX;
        // INT_MAX + 1 is reached in the wider type of largeBytes, since computing it as an int
        // would overflow.
        ++pool->largeBytes;
        EXPECT_EQ(Usage(pool), INT_MAX);
    }
}


// A chunk source whose chunks start out filled with a pattern, so that a
// test can see which bytes the pool wrote.
constexpr unsigned char kPattern = 0xEE;
std::vector<void*> patternedChunks;

void* PatternedChunk(std::size_t size) {
    void* chunk = std::malloc(size);
    if (chunk != nullptr) std::memset(chunk, kPattern, size);
    patternedChunks.push_back(chunk);
    return chunk;
}

TEST(MemoryPoolTest, BlocksAreCutFromTheChunkInAddressOrderOnlyWhenHandedOut) {
    Qel::SetChunkSource(PatternedChunk);
    MemoryPool* pool = Qel::CreateMemoryPool();
    const int sizeClass = Qel::SizeClassOf(40);
    // 40 on 64-bit and 48 on 32-bit, so the three blocks start at offsets 0, 40 and 80, or 0, 48
    // and 96.
    const std::size_t blockSize = kBlockSizes[sizeClass];
    std::vector<char*> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(static_cast<char*>(PoolReallocate(pool, nullptr, 0, 40)));
    // Put back before the first ASSERT, which would leave the test early with the patterned source
    // still set.
    Qel::SetChunkSource(nullptr);
    ASSERT_EQ(pool->chunkCount, 1);
    char* chunk = pool->chunks[0].base;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i], chunk + i * blockSize);
        // The chunk was filled with 0xEE, so a null here was written by the pool when it handed
        // the block out.
        EXPECT_EQ(*reinterpret_cast<void**>(blocks[i]), nullptr);
    }
    // A freed block is preferred to the uncarved rest.
    PoolReallocate(pool, blocks[1], 40, 0);
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 40), blocks[1]);
#if !defined(POOL_TEST_POISONING)  // there the rest is poisoned (tested below)
    const char* rest = chunk + 3 * blockSize;
    const std::size_t restSize = CHUNK_SIZE - 3 * blockSize;
    // If the pool had prepared later blocks in advance, for instance by linking them into a free
    // list, some of these bytes would have lost the pattern.
    EXPECT_EQ(std::count(rest, rest + restSize, static_cast<char>(kPattern)),
              static_cast<std::ptrdiff_t>(restSize));
#endif
    EXPECT_TRUE(Qel::PoolInvariantsHold(pool));
}

TEST(MemoryPoolTest, ARetiredPoolsChunksServeTheNextPoolOfAnyClass) {
    MemoryPool* first = Qel::CreateMemoryPool();
    void* small = PoolReallocate(first, nullptr, 0, 20);
    // 20 and 300 bytes belong to different classes, and a chunk serves one class at a time, so the
    // pool holds two chunks.
    void* large = PoolReallocate(first, nullptr, 0, 300);
    PoolReallocate(first, small, 20, 0);
    PoolReallocate(first, large, 300, 0);
    ASSERT_EQ(Usage(first), static_cast<int>(2 * CHUNK_SIZE));
    // Earlier tests may have taken or retired chunks in this process, so both counts serve as a
    // base and are not expected to be 0.
    const int fromHeap = Qel::ChunksTakenFromHeap();
    const int spare = Qel::SpareChunkCount();
    Qel::RetireMemoryPool(first);
    EXPECT_EQ(Usage(first), 0);
    EXPECT_EQ(Qel::SpareChunkCount(), spare + 2);

    MemoryPool* second = Qel::CreateMemoryPool();
    EXPECT_EQ(second, first);  // the record is reused too
    EXPECT_EQ(Usage(second), 0);
    std::vector<void*> blocks;
    // Three classes, hence three chunks, and none of these classes was used by the first pool.
    for (std::size_t size : {100, 200, 400}) blocks.push_back(PoolReallocate(second, nullptr, 0, size));
    EXPECT_EQ(Usage(second), static_cast<int>(3 * CHUNK_SIZE));
    // Spare chunks first, then the heap.
    const int fromSpares = std::min(3, spare + 2);
    // With no spares before, the two retired chunks are used up and the third comes from the heap;
    // with one or more, all three are spares and the heap count stays as it was.
    EXPECT_EQ(Qel::SpareChunkCount(), spare + 2 - fromSpares);
    EXPECT_EQ(Qel::ChunksTakenFromHeap(), fromHeap + 3 - fromSpares);
    // A reused chunk still has bytes of its former pool, so the first word has to be cleared again
    // for its new class.
    for (void* block : blocks) EXPECT_EQ(*static_cast<void**>(block), nullptr);
    EXPECT_TRUE(Qel::PoolInvariantsHold(second));
    PoolReallocate(second, blocks[0], 100, 0);
    PoolReallocate(second, blocks[1], 200, 0);
    PoolReallocate(second, blocks[2], 400, 0);
    Qel::RetireMemoryPool(second);
}

TEST(MemoryPoolTest, InvariantsCatchAForeignBlockAndAWrongChunkCount) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    std::vector<void*> blocks;
    // Sizes run from 8 to 404 in steps of 4, spreading blocks over many classes; the loop below
    // frees every second one, so free lists and used blocks are mixed.
    for (int i = 0; i < 100; ++i) blocks.push_back(PoolReallocate(pool, nullptr, 0, 8 + i * 4));
    for (int i = 0; i < 100; i += 2) PoolReallocate(pool, blocks[i], 8 + i * 4, 0);
    ASSERT_TRUE(Qel::PoolInvariantsHold(pool));

    const int sizeClass = Qel::SizeClassOf(8);
    void* const head = pool->freeLists[sizeClass];
    // Aligned and zeroed, so what marks it as wrong is that it lies outside the pool's chunks.
    alignas(void*) char foreign[64] = {};
    pool->freeLists[sizeClass] = foreign;
    EXPECT_FALSE(Qel::PoolInvariantsHold(pool));
    // blocks[1] has 12 bytes, which is class 0 like the 8 asked for above, so the address is in a
    // chunk of the right class and its alignment gives it away.
    pool->freeLists[sizeClass] = static_cast<char*>(blocks[1]) + 1;  // inside a chunk, misaligned
    EXPECT_FALSE(Qel::PoolInvariantsHold(pool));
    pool->freeLists[sizeClass] = head;
    --pool->chunkCount;  // a chunk no record accounts for
    EXPECT_FALSE(Qel::PoolInvariantsHold(pool));
    ++pool->chunkCount;
    // With the head and the count restored the check must pass again, which shows that the
    // failures came from the two changes alone.
    EXPECT_TRUE(Qel::PoolInvariantsHold(pool));
}

#ifndef NDEBUG
TEST(MemoryPoolTest, DebugDumpShowsClassesChunksAndFreeListLengths) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    void* a = PoolReallocate(pool, nullptr, 0, 1);
    void* b = PoolReallocate(pool, nullptr, 0, 1);
    PoolReallocate(pool, a, 1, 0);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Qel::PoolDump(pool, out);
    std::rewind(out);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    std::fclose(out);
    // Dividing and multiplying drops a tail too short for a block. Two blocks were cut; the freed
    // one goes to the free list and does not become uncarved again.
    const std::size_t uncarved = CHUNK_SIZE / kBlockSizes[0] * kBlockSizes[0] - 2 * kBlockSizes[0];
    char row[64];
    // The row expected for class 0: its block size, one chunk, one free block and the uncarved
    // bytes. The spacing must match the dump exactly.
    std::snprintf(row, sizeof row, "    0  %5u       1     1  %8zu\n", kBlockSizes[0], uncarved);
    EXPECT_NE(text.find("pool: 1 chunks, 0 large bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find(row), std::string::npos) << text;
    PoolReallocate(pool, b, 1, 0);
}
#endif

#if defined(POOL_TEST_POISONING)
bool Poisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }

TEST(MemoryPoolTest, WhatThePoolDoesNotHandOutIsPoisoned) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    char* block = static_cast<char*>(PoolReallocate(pool, nullptr, 0, 33));
    const std::size_t blockSize = kBlockSizes[Qel::SizeClassOf(33)];
    EXPECT_FALSE(Poisoned(block));
    // Offset 32 is the last of the 33 requested bytes; the block itself has 40 bytes on 64-bit and
    // 36 on 32-bit.
    EXPECT_FALSE(Poisoned(block + 32));
    EXPECT_TRUE(Poisoned(block + blockSize - 1));  // slack after the request
    EXPECT_TRUE(Poisoned(block + blockSize));      // not carved yet
    EXPECT_TRUE(Poisoned(block + CHUNK_SIZE / 2));
    // A resize within the class follows the new size.
    EXPECT_EQ(PoolReallocate(pool, block, 33, blockSize), block);
    EXPECT_FALSE(Poisoned(block + blockSize - 1));
    PoolReallocate(pool, block, blockSize, 0);
    EXPECT_TRUE(Poisoned(block));
    // The freed block is reused, and its requested bytes must be opened again or Lua's first write
    // would be reported.
    EXPECT_EQ(PoolReallocate(pool, nullptr, 0, 33), block);
    EXPECT_FALSE(Poisoned(block));
    PoolReallocate(pool, block, 33, 0);
    Qel::RetireMemoryPool(pool);
}

// A Lua object used after the collector freed it is reported.
TEST(MemoryPoolDeathTest, UseAfterFreeOfALuaObjectInsideAChunkIsCaught) {
    MemoryPool* pool = Qel::CreateMemoryPool();
    lua_State* L = lua_newstate(Qel::LuaPoolAlloc, pool);
    ASSERT_NE(L, nullptr);
    lua_newtable(L);
    // Reading through volatile keeps the compiler from dropping the load in the death test, whose
    // result is not used.
    const volatile char* table = static_cast<const volatile char*>(lua_topointer(L, -1));
    // This was the only reference to the table, so the full collection below frees it.
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // The table's chunk is still allocated, so the sanitizer by itself would see a valid read; the
    // poison set by the pool is what turns it into a report.
    EXPECT_DEATH((void)table[0], "use-after-poison");
    // The state's memory lives in the pool, so it must be closed before the pool is retired.
    lua_close(L);
    Qel::RetireMemoryPool(pool);
}
#endif

class MemoryPoolHostTest : public OrvaneTest::HostTest {};

TEST_F(MemoryPoolHostTest, TheVmAllocatesFromThePoolAndUsageFollowsTheChunkArithmetic) {
    void* ud = nullptr;
    // Lua gives back the user pointer its allocator was registered with, which for the host's VM
    // is the pool.
    lua_getallocf(L, &ud);
    MemoryPool* pool = static_cast<MemoryPool*>(ud);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(host->GetMemoryUsage(), pool->chunkCount * static_cast<int>(CHUNK_SIZE) + pool->largeBytes);
    const int chunksBefore = pool->chunkCount;
    // A 100,000-entry array part is one large block; many small tables fill chunks.
    ASSERT_EQ(RunLua("big = {} for i = 1, 100000 do big[i] = i end\n"
                     "small = {} for i = 1, 50000 do small[i] = {i} end"), "");
    // Lua grows an array part by doubling, so 100,000 entries occupy 131,072 slots of at least 8
    // bytes.
    EXPECT_GT(pool->largeBytes, 100000 * 8);
    EXPECT_GT(pool->chunkCount, chunksBefore);
    EXPECT_EQ(host->GetMemoryUsage(), pool->chunkCount * static_cast<int>(CHUNK_SIZE) + pool->largeBytes);
    const int chunksAfter = pool->chunkCount;
    ASSERT_EQ(RunLua("big = nil small = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(pool->chunkCount, chunksAfter);  // small blocks are never given back
    // The big array was by itself above this bound, so falling below it shows that its heap block
    // was given back.
    EXPECT_LT(pool->largeBytes, 100000 * 8);
}

}  // namespace

namespace {

// Released and re-created hosts take their chunks from the released pools:
// the process's memory stays flat, and each host reports its own chunks.
TEST_F(MemoryPoolHostTest, ReleaseAndRecreationReuseTheChunks) {
    // The global keeps 60,000 tables and strings alive, so usage is read while the chunks are
    // still in use.
    const char* kScript = "keep = {} for i = 1, 60000 do keep[i] = {i, tostring(i)} end";
    std::vector<int> usages;
    int fromHeapAfterFirst = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(RunLua(kScript), "");
        usages.push_back(host->GetMemoryUsage());
        // The first host sets the mark. Later cycles run the same script and must manage with the
        // chunks it left behind, so the count may not rise.
        if (cycle == 0) fromHeapAfterFirst = Qel::ChunksTakenFromHeap();
        EXPECT_EQ(Qel::ChunksTakenFromHeap(), fromHeapAfterFirst);
        RebuildHost();
        ASSERT_NE(host, nullptr);
    }
    // Usage is counted per pool, so the last host must report what the first did, without the
    // chunks of the hosts before it.
    EXPECT_EQ(usages.front(), usages.back());
    EXPECT_EQ(Qel::ChunksTakenFromHeap(), fromHeapAfterFirst);
}

}  // namespace
