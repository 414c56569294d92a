// The VM memory pool. The allocation and free paths are leaves: one table
// lookup and one list pop or push; only growing a class calls the heap.
#include "host/memory_pool.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Qel {

namespace {

constexpr std::uint32_t AlignedBlock(std::uint32_t size) {
    return sizeof(void*) == 8 ? (size + 15u) & ~15u : size;
}

// sizeClassMap[i] is the class of a request of i + 1 bytes: the smallest
// class whose block holds it. Entries 0..447 cover requests 1..448.
signed char sizeClassMap[kLargestClassBlock];

// The newest pool; each pool links to the one before, so the memory of
// released hosts stays reachable (and visible to leak checkers as such).
MemoryPool* newestPool = nullptr;

ChunkSource chunkSource = std::malloc;

void*& LinkOf(void* block) { return *static_cast<void**>(block); }

}  // namespace

const std::uint32_t kBlockSizes[kSizeClassCount] = {
    AlignedBlock(12),  AlignedBlock(20), AlignedBlock(24), AlignedBlock(28),
    AlignedBlock(32),  AlignedBlock(36), AlignedBlock(48), AlignedBlock(56),
    AlignedBlock(112), AlignedBlock(224), AlignedBlock(448)};

static_assert(CHUNK_SIZE % 16 == 0, "chunks keep block alignment");

void BuildSizeClassMap() {
    std::uint32_t previousBlock = 0;
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        for (std::uint32_t i = previousBlock; i < kBlockSizes[sizeClass]; ++i)
            sizeClassMap[i] = static_cast<signed char>(sizeClass);
        previousBlock = kBlockSizes[sizeClass];
    }
}

MemoryPool* CreateMemoryPool() {
    MemoryPool* pool = static_cast<MemoryPool*>(std::malloc(sizeof(MemoryPool)));
    if (pool == nullptr) return nullptr;
    pool->freeLists = static_cast<void**>(std::calloc(kSizeClassCount, sizeof(void*)));
    pool->blockSizes =
        static_cast<std::uint32_t*>(std::malloc(kSizeClassCount * sizeof(std::uint32_t)));
    if (pool->freeLists == nullptr || pool->blockSizes == nullptr) {
        std::free(pool->freeLists);
        std::free(pool->blockSizes);
        std::free(pool);
        return nullptr;
    }
    std::memcpy(pool->blockSizes, kBlockSizes, sizeof kBlockSizes);
    pool->chunkCount = 0;
    pool->largeBytes = 0;
    pool->previousPool = newestPool;
    newestPool = pool;
    BuildSizeClassMap();
    return pool;
}

int SizeClassOf(std::size_t size) {
    if (size == 0 || size > kLargestClassBlock) return -1;
    return sizeClassMap[size - 1];
}

void SetChunkSource(ChunkSource source) { chunkSource = source != nullptr ? source : std::malloc; }

void PoolGrow(MemoryPool* pool, int sizeClass) {
    char* chunk = static_cast<char*>(chunkSource(CHUNK_SIZE));
    if (chunk == nullptr) return;
    ++pool->chunkCount;
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    const std::size_t blockCount = CHUNK_SIZE / blockSize;
    for (std::size_t i = 0; i + 1 < blockCount; ++i)
        LinkOf(chunk + i * blockSize) = chunk + (i + 1) * blockSize;
    LinkOf(chunk + (blockCount - 1) * blockSize) = pool->freeLists[sizeClass];
    pool->freeLists[sizeClass] = chunk;
}

void* PoolAllocate(MemoryPool* pool, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) {
        void* block = std::malloc(size);
        if (block != nullptr) pool->largeBytes += static_cast<int>(size);
        return block;
    }
    void* block = pool->freeLists[sizeClass];
    if (block == nullptr) {
        PoolGrow(pool, sizeClass);
        block = pool->freeLists[sizeClass];
        if (block == nullptr) return nullptr;
    }
    pool->freeLists[sizeClass] = LinkOf(block);
    LinkOf(block) = nullptr;
    return block;
}

void PoolFree(MemoryPool* pool, void* block, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) {
        pool->largeBytes -= static_cast<int>(size);
        std::free(block);
        return;
    }
    LinkOf(block) = pool->freeLists[sizeClass];
    pool->freeLists[sizeClass] = block;
}

void* PoolReallocate(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize) {
    const int oldClass = SizeClassOf(osize);
    const int newClass = SizeClassOf(nsize);
    if (osize == nsize || (oldClass >= 0 && oldClass == newClass)) return ptr;
    if (nsize == 0) {
        PoolFree(pool, ptr, osize);
        return nullptr;
    }
    if (ptr == nullptr) return PoolAllocate(pool, nsize);
    void* moved = PoolAllocate(pool, nsize);
    if (moved == nullptr) return nullptr;  // the old block stays as it was
    std::memcpy(moved, ptr, osize < nsize ? osize : nsize);
    PoolFree(pool, ptr, osize);
    return moved;
}

void* LuaPoolAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    return PoolReallocate(static_cast<MemoryPool*>(ud), ptr, osize, nsize);
}

int PoolMemoryUsage(const MemoryPool* pool) {
    assert(pool != nullptr);
    return pool->chunkCount * static_cast<int>(CHUNK_SIZE) + pool->largeBytes;
}

}  // namespace Qel
