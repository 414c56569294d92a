// The VM memory pool. Allocating or freeing a class block is a leaf: one
// table lookup and one list pop or push (or one cut from the carve front).
// What calls the heap or copies (growth, large blocks, moves) is out of line.
#include "host/memory_pool.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_POOL_POISONING 1
#endif
#endif
#if defined(ORVANE_POOL_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace Qel {

namespace {

// Poisoning (sanitizer build only): what the pool does not hand out is
// unaddressable, so the sanitizer reports a use after free inside a chunk.
#if defined(ORVANE_POOL_POISONING)
void Poison(const void* begin, std::size_t size) { ASAN_POISON_MEMORY_REGION(begin, size); }
void Unpoison(const void* begin, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(begin, size); }
bool IsPoisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }
#else
inline void Poison(const void*, std::size_t) {}
inline void Unpoison(const void*, std::size_t) {}
[[maybe_unused]] inline bool IsPoisoned(const void*) { return true; }
#endif

void*& LinkOf(void* block) { return *static_cast<void**>(block); }

// The link word of a block that may be poisoned (free blocks, spare chunks).
void* ReadLink(void* block) {
    Unpoison(block, sizeof(void*));
    void* link = LinkOf(block);
    Poison(block, sizeof(void*));
    return link;
}

}  // namespace

// Class sizes. On 64-bit Lua 5.1 the common requests are 40 bytes (table
// nodes, upvalues, closures with one upvalue), 48, 64 (table headers), 80,
// 160, 184 (a coroutine's state) and 320; 8-byte alignment is all they need.
const std::uint32_t kBlockSizes[kSizeClassCount] =
#if UINTPTR_MAX > 0xFFFFFFFFu
    {16, 32, 40, 48, 64, 80, 128, 160, 224, 320, 448};
#else
    {12, 20, 24, 28, 32, 36, 48, 56, 112, 224, 448};
#endif

static_assert(CHUNK_SIZE % 16 == 0, "chunks keep the heap's alignment");

namespace {

// sizeClassMap[i] is the class of a request of i + 1 bytes: the smallest
// class whose block holds it. Entries 0..447 cover requests 1..448.
signed char sizeClassMap[kLargestClassBlock];

// The newest pool record; each links to the one made before, so the memory
// of released hosts stays reachable (and visible to leak checkers as such).
MemoryPool* newestPool = nullptr;
// Records of retired pools, reused by the next CreateMemoryPool.
MemoryPool* retiredPools = nullptr;
// Chunks of retired pools, poisoned, in an array with room for every chunk
// the process holds (reserved as chunks are taken), so that retiring a pool
// never allocates.
void** spareChunks = nullptr;
int spareChunkCount = 0;
int spareChunkCapacity = 0;
int chunksInProcess = 0;  // taken from a source, spare or in a pool
int chunksTakenFromHeap = 0;

bool ChunksAndFrontsHold(const MemoryPool* pool);

void* SpareOrHeapChunk(std::size_t size) {
    if (spareChunkCount > 0) return spareChunks[--spareChunkCount];
    void* chunk = std::malloc(size);
    if (chunk != nullptr) ++chunksTakenFromHeap;
    return chunk;
}

// Room in the spare array for one more chunk than the process holds.
bool ReserveSpareSlot() {
    if (chunksInProcess < spareChunkCapacity) return true;
    const int capacity = spareChunkCapacity > 0 ? spareChunkCapacity * 2 : 16;
    void* grown = std::realloc(spareChunks, static_cast<std::size_t>(capacity) * sizeof(void*));
    if (grown == nullptr) return false;
    spareChunks = static_cast<void**>(grown);
    spareChunkCapacity = capacity;
    return true;
}

ChunkSource chunkSource = SpareOrHeapChunk;

void ResetClasses(MemoryPool* pool) {
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        pool->freeLists[sizeClass] = nullptr;
        pool->carveFronts[sizeClass] = CarveFront{nullptr, nullptr};
    }
    pool->chunkCount = 0;
    pool->largeBytes = 0;
    pool->allocatedBytes = 0;
    pool->freedBytes = 0;
}

MemoryPool* NewPoolRecord() {
    MemoryPool* pool = static_cast<MemoryPool*>(std::malloc(sizeof(MemoryPool)));
    if (pool == nullptr) return nullptr;
    pool->freeLists = pool->freeListStorage;
    pool->blockSizes = pool->blockSizeStorage;
    std::memcpy(pool->blockSizes, kBlockSizes, sizeof kBlockSizes);
    pool->chunks = nullptr;
    pool->chunkCapacity = 0;
    pool->nextRetired = nullptr;
    pool->previousPool = newestPool;
    newestPool = pool;
    return pool;
}

}  // namespace

void BuildSizeClassMap() {
    std::uint32_t previousBlock = 0;
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        for (std::uint32_t i = previousBlock; i < kBlockSizes[sizeClass]; ++i)
            sizeClassMap[i] = static_cast<signed char>(sizeClass);
        previousBlock = kBlockSizes[sizeClass];
    }
}

MemoryPool* CreateMemoryPool() {
    MemoryPool* pool = retiredPools;
    if (pool != nullptr) {
        retiredPools = pool->nextRetired;
        pool->nextRetired = nullptr;
    } else {
        pool = NewPoolRecord();
        if (pool == nullptr) return nullptr;
    }
    ResetClasses(pool);
    BuildSizeClassMap();
    return pool;
}

void RetireMemoryPool(MemoryPool* pool) {
    assert(pool != nullptr && pool->largeBytes == 0);
    assert(PoolInvariantsHold(pool));
    for (int i = 0; i < pool->chunkCount; ++i) {
        char* chunk = pool->chunks[i].base;
        Poison(chunk, CHUNK_SIZE);
        assert(spareChunkCount < spareChunkCapacity);
        spareChunks[spareChunkCount++] = chunk;
    }
    ResetClasses(pool);
    pool->nextRetired = retiredPools;
    retiredPools = pool;
}

int SizeClassOf(std::size_t size) {
    if (size == 0 || size > kLargestClassBlock) return -1;
    return sizeClassMap[size - 1];
}

void SetChunkSource(ChunkSource source) { chunkSource = source != nullptr ? source : SpareOrHeapChunk; }

int ChunksTakenFromHeap() { return chunksTakenFromHeap; }

int SpareChunkCount() { return spareChunkCount; }

namespace {

// Room in the chunk directory for one more record.
bool ReserveChunkRecord(MemoryPool* pool) {
    if (pool->chunkCount < pool->chunkCapacity) return true;
    const int capacity = pool->chunkCapacity > 0 ? pool->chunkCapacity * 2 : 16;
    void* grown = std::realloc(pool->chunks, static_cast<std::size_t>(capacity) * sizeof(ChunkRecord));
    if (grown == nullptr) return false;
    pool->chunks = static_cast<ChunkRecord*>(grown);
    pool->chunkCapacity = capacity;
    return true;
}

}  // namespace

// Growing a class happens once per chunk: cold and out of line. Nothing in
// the new chunk is touched until it is carved, so it becomes resident one
// handed-out block at a time.
[[gnu::cold, gnu::noinline]] void PoolGrow(MemoryPool* pool, int sizeClass) {
    assert(sizeClass >= 0 && sizeClass < kSizeClassCount);
    assert(pool->freeLists[sizeClass] == nullptr);
    assert(pool->carveFronts[sizeClass].next == pool->carveFronts[sizeClass].limit);
    if (!ReserveChunkRecord(pool) || !ReserveSpareSlot()) return;
    const int sparesBefore = spareChunkCount;
    char* chunk = static_cast<char*>(chunkSource(CHUNK_SIZE));
    if (chunk == nullptr) return;
    if (spareChunkCount == sparesBefore) ++chunksInProcess;  // not a spare one
    Poison(chunk, CHUNK_SIZE);
    pool->chunks[pool->chunkCount++] = ChunkRecord{chunk, sizeClass};
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    pool->carveFronts[sizeClass] = CarveFront{chunk, chunk + CHUNK_SIZE / blockSize * blockSize};
    assert(ChunksAndFrontsHold(pool));
}

namespace {

// A block leaves the pool: addressable for the size asked, its first word
// zero. The slack after the request stays poisoned.
[[gnu::always_inline]] inline void* HandOut(void* block, std::size_t size) {
    Unpoison(block, size < sizeof(void*) ? sizeof(void*) : size);
    LinkOf(block) = nullptr;
    return block;
}

// The paths that call the heap or copy. Each stays out of line: Allocate,
// Free and Reallocate inline into PoolReallocate and LuaPoolAlloc and reach
// these only by a tail jump, so their class-hit paths make no call.
// The counters take a call's growth before it is served (see Count); the
// paths where an allocation fails give a new block's size back.
[[gnu::cold, gnu::noinline]] void* AllocationFailed(MemoryPool* pool, std::size_t size) {
    pool->allocatedBytes -= size;
    return nullptr;
}

[[gnu::noinline]] void* AllocateLarge(MemoryPool* pool, std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) return AllocationFailed(pool, size);
    pool->largeBytes += static_cast<std::ptrdiff_t>(size);
    return block;
}

[[gnu::noinline]] void* FreeLarge(MemoryPool* pool, void* block, std::size_t size) {
    pool->largeBytes -= static_cast<std::ptrdiff_t>(size);
    std::free(block);
    return nullptr;
}

[[gnu::cold, gnu::noinline]] void* AllocateAfterGrowing(MemoryPool* pool, int sizeClass, std::size_t size) {
    PoolGrow(pool, sizeClass);
    CarveFront& front = pool->carveFronts[sizeClass];
    if (front.next == front.limit) return AllocationFailed(pool, size);
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    char* block = front.next;
    front.next += blockSize;
    return HandOut(block, size);
}

// The free list is empty: cut the next block from the carve front, in
// address order, or grow.
[[gnu::always_inline]] inline void* Carve(MemoryPool* pool, int sizeClass, std::size_t size) {
    CarveFront& front = pool->carveFronts[sizeClass];
    char* block = front.next;
    if (block == front.limit) return AllocateAfterGrowing(pool, sizeClass, size);
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    front.next = block + blockSize;
    return HandOut(block, size);
}

[[gnu::always_inline]] inline void* Allocate(MemoryPool* pool, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) return AllocateLarge(pool, size);
    void** head = &pool->freeLists[sizeClass];
    void* block = *head;
    if (block == nullptr) return Carve(pool, sizeClass, size);
    void* next = ReadLink(block);
    *head = next;
    __builtin_prefetch(next, 1);  // the next request of this class writes it
    return HandOut(block, size);
}

// Always returns null, so that callers can return it by a tail jump.
[[gnu::always_inline]] inline void* Free(MemoryPool* pool, void* block, std::size_t size) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass < 0) return FreeLarge(pool, block, size);
    assert(block != nullptr);
#if defined(ORVANE_POOL_POISONING)
    assert(!IsPoisoned(block) && "a block freed twice");
#endif
    void** head = &pool->freeLists[sizeClass];  // read once: the block's link may alias it
    LinkOf(block) = *head;
    *head = block;
    Poison(block, pool->blockSizes[sizeClass]);
    return nullptr;
}

// A resize across classes, or between a class and a large block: new
// block, copy, free.
[[gnu::noinline]] void* MoveBlock(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize) {
    void* moved = Allocate(pool, nsize);
    if (moved == nullptr) {
        // The old block stays as it was. Allocate gave back nsize; the call
        // had counted only its difference to osize.
        pool->allocatedBytes += nsize;
        if (nsize > osize) pool->allocatedBytes -= nsize - osize;
        else pool->freedBytes -= osize - nsize;
        return nullptr;
    }
    std::memcpy(moved, ptr, osize < nsize ? osize : nsize);
    Free(pool, ptr, osize);
    return moved;
}

// A large block that stays large is resized by the heap, which can often
// grow it in place (or move it by remapping pages) instead of copying it.
// A failed realloc leaves the old block as it was.
[[gnu::noinline]] void* ResizeLarge(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize) {
    void* resized = std::realloc(ptr, nsize);
    if (resized == nullptr) return nullptr;
    pool->largeBytes += static_cast<std::ptrdiff_t>(nsize) - static_cast<std::ptrdiff_t>(osize);
    return resized;
}

// A resize inside one class keeps the block; in the sanitizer build the
// addressable part follows the new size.
[[gnu::always_inline]] inline void* Resize(MemoryPool* pool, void* ptr, int sizeClass, std::size_t nsize) {
#if defined(ORVANE_POOL_POISONING)
    if (sizeClass >= 0 && ptr != nullptr) {
        Poison(ptr, pool->blockSizes[sizeClass]);
        Unpoison(ptr, nsize < sizeof(void*) ? sizeof(void*) : nsize);
    }
#else
    (void)pool;
    (void)sizeClass;
    (void)nsize;
#endif
    return ptr;
}

// A call's growth or shrinkage, as Lua asked for it (osize is 0 for a new block).
[[gnu::always_inline]] inline void Count(MemoryPool* pool, std::size_t osize, std::size_t nsize) {
    if (nsize >= osize) {
        pool->allocatedBytes += nsize - osize;
    } else {
        pool->freedBytes += osize - nsize;
    }
}

[[gnu::always_inline]] inline void* Reallocate(MemoryPool* pool, void* ptr, std::size_t osize,
                                               std::size_t nsize) {
    Count(pool, osize, nsize);
    const int oldClass = SizeClassOf(osize);
    const int newClass = SizeClassOf(nsize);
    if (osize == nsize || (oldClass >= 0 && oldClass == newClass)) return Resize(pool, ptr, newClass, nsize);
    if (nsize == 0) return Free(pool, ptr, osize);
    if (ptr == nullptr) return Allocate(pool, nsize);
    if (oldClass < 0 && newClass < 0) return ResizeLarge(pool, ptr, osize, nsize);
    return MoveBlock(pool, ptr, osize, nsize);
}

}  // namespace

void* PoolAllocate(MemoryPool* pool, std::size_t size) {
    Count(pool, 0, size);
    return Allocate(pool, size);
}

void PoolFree(MemoryPool* pool, void* block, std::size_t size) {
    Count(pool, size, 0);
    Free(pool, block, size);
}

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

namespace {

// The chunk record holding address, or null.
const ChunkRecord* ChunkHolding(const MemoryPool* pool, const void* address) {
    const char* byte = static_cast<const char*>(address);
    for (int i = 0; i < pool->chunkCount; ++i) {
        const char* base = pool->chunks[i].base;
        if (byte >= base && byte < base + CHUNK_SIZE) return &pool->chunks[i];
    }
    return nullptr;
}

bool CarveFrontHolds(const MemoryPool* pool, int sizeClass) {
    const CarveFront& front = pool->carveFronts[sizeClass];
    if (front.next == nullptr || front.limit == nullptr) return front.next == front.limit;
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    const ChunkRecord* chunk = ChunkHolding(pool, front.next == front.limit ? front.next - 1 : front.next);
    return chunk != nullptr && chunk->sizeClass == sizeClass &&
           front.limit == chunk->base + CHUNK_SIZE / blockSize * blockSize &&
           (front.next - chunk->base) % blockSize == 0 && front.next <= front.limit;
}

// A free block of the class: block-aligned in a chunk of the class, already
// carved, and poisoned.
bool IsFreeBlockOf(const MemoryPool* pool, int sizeClass, char* block) {
    const ChunkRecord* chunk = ChunkHolding(pool, block);
    if (chunk == nullptr || chunk->sizeClass != sizeClass) return false;
    const std::size_t blockSize = pool->blockSizes[sizeClass];
    const std::size_t offset = static_cast<std::size_t>(block - chunk->base);
    if (offset % blockSize != 0 || offset + blockSize > CHUNK_SIZE) return false;
    const CarveFront& front = pool->carveFronts[sizeClass];
    const bool inFrontChunk = front.limit != nullptr && front.limit > chunk->base &&
                              front.limit <= chunk->base + CHUNK_SIZE;
    return (!inFrontChunk || block < front.next) && IsPoisoned(block);
}

bool FreeListHolds(const MemoryPool* pool, int sizeClass) {
    std::size_t capacity = 0;  // blocks in the class's chunks: bounds a cycle
    for (int i = 0; i < pool->chunkCount; ++i)
        if (pool->chunks[i].sizeClass == sizeClass) capacity += CHUNK_SIZE / pool->blockSizes[sizeClass];
    std::size_t length = 0;
    for (void* block = pool->freeLists[sizeClass]; block != nullptr; block = ReadLink(block)) {
        if (++length > capacity || !IsFreeBlockOf(pool, sizeClass, static_cast<char*>(block))) return false;
    }
    return true;
}

// The counts, the chunk records and the carve fronts: cheap enough to
// assert at every growth.
bool ChunksAndFrontsHold(const MemoryPool* pool) {
    if (pool == nullptr || pool->chunkCount < 0 || pool->chunkCount > pool->chunkCapacity ||
        pool->largeBytes < 0)
        return false;
    for (int i = 0; i < pool->chunkCount; ++i) {
        const int sizeClass = pool->chunks[i].sizeClass;
        if (sizeClass < 0 || sizeClass >= kSizeClassCount || pool->chunks[i].base == nullptr) return false;
    }
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        if (pool->blockSizes[sizeClass] != kBlockSizes[sizeClass] || !CarveFrontHolds(pool, sizeClass))
            return false;
    }
    return true;
}

}  // namespace

bool PoolInvariantsHold(const MemoryPool* pool) {
    if (!ChunksAndFrontsHold(pool)) return false;
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
        if (!FreeListHolds(pool, sizeClass)) return false;
    return true;
}

#ifndef NDEBUG
void PoolDump(const MemoryPool* pool, std::FILE* out) {
    std::fprintf(out, "pool: %d chunks, %lld large bytes\n", pool->chunkCount,
                 static_cast<long long>(pool->largeBytes));
    std::fprintf(out, "class  block  chunks  free  uncarved\n");
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        int chunks = 0;
        for (int i = 0; i < pool->chunkCount; ++i) chunks += pool->chunks[i].sizeClass == sizeClass;
        std::size_t freeBlocks = 0;
        for (void* block = pool->freeLists[sizeClass]; block != nullptr; block = ReadLink(block)) ++freeBlocks;
        const CarveFront& front = pool->carveFronts[sizeClass];
        std::fprintf(out, "%5d  %5u  %6d  %4zu  %8zu\n", sizeClass, pool->blockSizes[sizeClass], chunks,
                     freeBlocks, static_cast<std::size_t>(front.limit - front.next));
    }
}
#endif

}  // namespace Qel
