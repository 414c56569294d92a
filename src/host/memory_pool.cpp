// The VM memory pool. Allocating or freeing a class block is a leaf: one
// table lookup and one list pop or push. What calls the heap or copies
// (growth, large blocks, moves) is out of line, reached by a tail jump.
#include "host/memory_pool.h"

#include <cassert>
#include <climits>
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

// Growing a class happens once per chunk: cold and out of line, so that the
// allocation path around it stays a leaf.
[[gnu::cold, gnu::noinline]] void PoolGrow(MemoryPool* pool, int sizeClass) {
    assert(sizeClass >= 0 && sizeClass < kSizeClassCount);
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

namespace {

// The paths that call the heap or copy. Each stays out of line: Allocate,
// Free and Reallocate inline into PoolReallocate and LuaPoolAlloc and reach
// these only by a tail jump, so their class-hit paths make no call and save
// no registers on x86-64.
[[gnu::noinline]] void* AllocateLarge(MemoryPool* pool, std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) pool->largeBytes += static_cast<std::ptrdiff_t>(size);
    return block;
}

[[gnu::noinline]] void* FreeLarge(MemoryPool* pool, void* block, std::size_t size) {
    pool->largeBytes -= static_cast<std::ptrdiff_t>(size);
    std::free(block);
    return nullptr;
}

[[gnu::cold, gnu::noinline]] void* AllocateAfterGrowing(MemoryPool* pool, int sizeClass) {
    PoolGrow(pool, sizeClass);
    void* block = pool->freeLists[sizeClass];
    if (block == nullptr) return nullptr;
    pool->freeLists[sizeClass] = LinkOf(block);
    LinkOf(block) = nullptr;
    return block;
}

[[gnu::always_inline]] inline void* Allocate(MemoryPool* pool, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) return AllocateLarge(pool, size);
    void** head = &pool->freeLists[sizeClass];
    void* block = *head;
    if (block == nullptr) return AllocateAfterGrowing(pool, sizeClass);
    *head = LinkOf(block);
    LinkOf(block) = nullptr;
    return block;
}

// Always returns null, so that callers can return it by a tail jump.
[[gnu::always_inline]] inline void* Free(MemoryPool* pool, void* block, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) return FreeLarge(pool, block, size);
    void** head = &pool->freeLists[sizeClass];  // read once: the block's link may alias it
    LinkOf(block) = *head;
    *head = block;
    return nullptr;
}

// A resize across classes (or of a large block): new block, copy, free.
[[gnu::noinline]] void* MoveBlock(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize) {
    void* moved = Allocate(pool, nsize);
    if (moved == nullptr) return nullptr;  // the old block stays as it was
    std::memcpy(moved, ptr, osize < nsize ? osize : nsize);
    Free(pool, ptr, osize);
    return moved;
}

[[gnu::always_inline]] inline void* Reallocate(MemoryPool* pool, void* ptr, std::size_t osize,
                                               std::size_t nsize) {
    const int oldClass = SizeClassOf(osize);
    const int newClass = SizeClassOf(nsize);
    if (osize == nsize || (oldClass >= 0 && oldClass == newClass)) return ptr;
    if (nsize == 0) return Free(pool, ptr, osize);
    if (ptr == nullptr) return Allocate(pool, nsize);
    return MoveBlock(pool, ptr, osize, nsize);
}

}  // namespace

void* PoolAllocate(MemoryPool* pool, std::size_t size) { return Allocate(pool, size); }

void PoolFree(MemoryPool* pool, void* block, std::size_t size) { Free(pool, block, size); }

void* PoolReallocate(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize) {
    return Reallocate(pool, ptr, osize, nsize);
}

void* LuaPoolAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    return Reallocate(static_cast<MemoryPool*>(ud), ptr, osize, nsize);
}

int PoolMemoryUsage(const MemoryPool* pool) {
    assert(pool != nullptr);
    const long long usage =
        static_cast<long long>(pool->chunkCount) * static_cast<long long>(CHUNK_SIZE) + pool->largeBytes;
    return usage > INT_MAX ? INT_MAX : static_cast<int>(usage);
}

}  // namespace Qel
