// Fuzz target: sequences of allocations, resizes and frees through the VM's
// allocator function, checked against a model of the live blocks: every
// block keeps its contents (across resizes, up to the smaller size), no two
// live blocks overlap, and the reported usage is whole chunks plus exactly
// the bytes of the large blocks held; and the pool's own invariants hold
// after each sequence. Some requests find no chunk to take: they may fail,
// and a failed resize leaves the old block as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "host/memory_pool.h"

namespace {

using Qel::CHUNK_SIZE;

struct LiveBlock {
    unsigned char* bytes;
    std::size_t size;
    unsigned char fill;  // every byte of the block holds it
};

constexpr std::size_t kMaxLiveBlocks = 64;

// One pool for the process: chunks are never given back, so a pool per
// input would only grow the process. Each input frees what it allocated.
Qel::MemoryPool* Pool() {
    static Qel::MemoryPool* const pool = Qel::CreateMemoryPool();
    FUZZ_CHECK(pool != nullptr);
    return pool;
}

// Chunk bytes seen at the last check; chunks are never given back, so this
// only grows.
long long lastChunkBytes = 0;

void* Reallocate(void* block, std::size_t oldSize, std::size_t newSize) {
    return Qel::LuaPoolAlloc(Pool(), block, oldSize, newSize);
}

// Sizes around the class bounds are the interesting ones; most requests are
// small, as Lua's are.
std::size_t PickSize(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: return input.ConsumeIntegralInRange<std::size_t>(0, 64);
        case 1: return input.ConsumeIntegralInRange<std::size_t>(0, Qel::kLargestClassBlock + 8);
        case 2: return Qel::kLargestClassBlock + input.ConsumeIntegralInRange<std::size_t>(0, 2);
        default: return input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    }
}

void CheckFill(const LiveBlock& block, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) FUZZ_CHECK(block.bytes[i] == block.fill);
}

void Fill(LiveBlock& block, unsigned char fill) {
    block.fill = fill;
    std::memset(block.bytes, fill, block.size);
}

void CheckNoOverlap(std::vector<LiveBlock> blocks) {
    std::sort(blocks.begin(), blocks.end(),
              [](const LiveBlock& a, const LiveBlock& b) { return a.bytes < b.bytes; });
    for (std::size_t i = 1; i < blocks.size(); ++i)
        FUZZ_CHECK(blocks[i - 1].bytes + blocks[i - 1].size <= blocks[i].bytes);
}

void CheckUsage(const std::vector<LiveBlock>& blocks) {
    long long largeBytes = 0;
    for (const LiveBlock& block : blocks)
        if (block.size > Qel::kLargestClassBlock) largeBytes += static_cast<long long>(block.size);
    const long long chunkBytes = Qel::PoolMemoryUsage(Pool()) - largeBytes;
    FUZZ_CHECK(chunkBytes >= 0 && chunkBytes % static_cast<long long>(CHUNK_SIZE) == 0);
    // One request takes at most one new chunk.
    FUZZ_CHECK(chunkBytes == lastChunkBytes ||
               chunkBytes == lastChunkBytes + static_cast<long long>(CHUNK_SIZE));
    lastChunkBytes = chunkBytes;
}

void CheckFresh(const LiveBlock& block) {
    FUZZ_CHECK(block.bytes != nullptr);
    FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(block.bytes) % alignof(double) == 0);
}

void* NoChunk(std::size_t) { return nullptr; }

// With no chunk to be had, a request may fail; a failed one changes nothing.
void Allocate(std::vector<LiveBlock>& blocks, std::size_t size, unsigned char fill,
              bool mayFail = false) {
    void* bytes = Reallocate(nullptr, 0, size);
    if (size == 0 || (mayFail && bytes == nullptr && size <= Qel::kLargestClassBlock)) {
        FUZZ_CHECK(bytes == nullptr);
        return;
    }
    LiveBlock block{static_cast<unsigned char*>(bytes), size, 0};
    CheckFresh(block);
    Fill(block, fill);
    blocks.push_back(block);
}

void Free(std::vector<LiveBlock>& blocks, std::size_t index) {
    CheckFill(blocks[index], blocks[index].size);
    FUZZ_CHECK(Reallocate(blocks[index].bytes, blocks[index].size, 0) == nullptr);
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(index));
}

void Resize(std::vector<LiveBlock>& blocks, std::size_t index, std::size_t size,
            unsigned char fill, bool mayFail = false) {
    if (size == 0) return Free(blocks, index);
    LiveBlock& block = blocks[index];
    void* moved = Reallocate(block.bytes, block.size, size);
    const std::size_t kept = std::min(block.size, size);
    if (mayFail && moved == nullptr && size <= Qel::kLargestClassBlock) {
        CheckFill(block, block.size);  // the old block stays, untouched
        return;
    }
    block.bytes = static_cast<unsigned char*>(moved);
    block.size = size;
    CheckFresh(block);
    CheckFill(block, kept);
    Fill(block, fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<LiveBlock> blocks;
    CheckUsage(blocks);
    while (input.remaining_bytes() > 0) {
        const int operation = input.ConsumeIntegralInRange(0, 4);
        const unsigned char fill = input.ConsumeIntegral<unsigned char>();
        const bool full = blocks.size() >= kMaxLiveBlocks;
        // Operation 4: the next request finds no chunk to take.
        const bool noChunk = operation == 4;
        if (noChunk) Qel::SetChunkSource(NoChunk);
        if (blocks.empty() || ((operation == 0 || noChunk) && !full)) {
            Allocate(blocks, PickSize(input), fill, noChunk);
        } else {
            const std::size_t index = input.ConsumeIntegralInRange<std::size_t>(0, blocks.size() - 1);
            if (operation == 1 || (operation == 0 && full)) {
                Free(blocks, index);
            } else {
                Resize(blocks, index, PickSize(input), fill, noChunk);
            }
        }
        if (noChunk) Qel::SetChunkSource(nullptr);
        CheckNoOverlap(blocks);
        CheckUsage(blocks);
    }
    FUZZ_CHECK(Qel::PoolInvariantsHold(Pool()));
    while (!blocks.empty()) Free(blocks, blocks.size() - 1);
    CheckUsage(blocks);
    return 0;
}
