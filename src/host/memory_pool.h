// The VM memory pool: a segregated-fit allocator behind the Lua state's
// allocator function. Small requests come from eleven size classes of equal
// blocks cut out of large chunks; larger ones go to malloc and free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Qel {

constexpr std::size_t CHUNK_SIZE = 0xFC000;  // 1,032,192 bytes
constexpr int kSizeClassCount = 11;
constexpr std::size_t kLargestClassBlock = 448;

// The uncarved rest of a class's newest chunk: blocks are cut from next
// upwards, on demand, until next reaches limit (the end of the last whole
// block). Both null before the class has a chunk.
struct CarveFront {
    char* next;
    char* limit;
};

// A chunk the pool holds, and the class it serves.
struct ChunkRecord {
    char* base;
    int sizeClass;
};

// The pool record. Its invariants, checked by PoolInvariantsHold (asserted
// in debug builds: the chunk records and carve fronts at every growth, the
// free lists too when the pool is retired):
//   - freeLists[c] links free blocks of class c only: each starts a whole
//     blockSizes[c]-byte block, at a multiple of the block size from the start
//     of a chunk of class c, and was carved before (below the class's carve
//     front when it lies in the front's chunk). A free block keeps the next
//     free block of its class in its first pointer-sized word; blocks carry no
//     header, since Lua passes a block's size with every call.
//   - carveFronts[c] lies inside the newest chunk of class c, block-aligned.
//   - chunks[0 .. chunkCount) are the chunks this pool took (new or a
//     released pool's), each serving one class; chunkCount only grows while
//     the pool is in use.
//   - largeBytes is the sum of the requested sizes of the large blocks held.
//   - allocatedBytes - freedBytes is what the pool has handed out and not
//     had back, counted in the sizes Lua asked for: each call adds its
//     growth (nsize - osize) to the one or its shrinkage to the other, and a
//     call that fails adds nothing. Both only grow, from zero at creation.
// In the sanitizer build everything not handed out (free blocks, the
// uncarved rest of chunks, the slack after a request inside its block) is
// poisoned, so that a use after free inside a chunk is caught.
struct MemoryPool {
    void** freeLists;          // [kSizeClassCount] heads, null when empty
    std::uint32_t* blockSizes; // [kSizeClassCount] block size of each class
    int chunkCount;            // chunks taken so far
    std::ptrdiff_t largeBytes; // bytes in large (malloc) blocks held now:
                               // int on 32-bit builds, wide enough on 64-bit
    MemoryPool* previousPool;  // pools of earlier hosts, kept reachable
    CarveFront carveFronts[kSizeClassCount];
    ChunkRecord* chunks;       // [chunkCapacity], the first chunkCount used
    int chunkCapacity;
    MemoryPool* nextRetired;   // on the list of records a new pool reuses
    std::uint64_t allocatedBytes;  // growth asked for and given, ever
    std::uint64_t freedBytes;      // shrinkage and frees, ever
    void* freeListStorage[kSizeClassCount];           // what freeLists points at
    std::uint32_t blockSizeStorage[kSizeClassCount];  // what blockSizes points at
};

// Block sizes of the classes, smallest first. 64-bit builds use sizes fitted
// to 64-bit Lua's objects, each a multiple of 8 (the alignment Lua needs
// there); 32-bit builds the classic table.
extern const std::uint32_t kBlockSizes[kSizeClassCount];

// A new, empty pool, or null when its record cannot be allocated. Pools are
// never destroyed; a retired pool's record is reused.
MemoryPool* CreateMemoryPool();

// Hands the chunks of a pool whose Lua state is closed (every block given
// back) to the process's spare chunks, which later pools take before they
// ask the heap; the pool's usage drops to zero. The pool must not be used
// afterwards: its record goes to the next CreateMemoryPool.
void RetireMemoryPool(MemoryPool* pool);

// The lua_Alloc function; ud is the pool.
void* LuaPoolAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

// Lua 5.1's allocator contract: allocate (ptr null), resize, free (nsize 0).
// A failed resize returns null and leaves the old block untouched.
void* PoolReallocate(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize);
void* PoolAllocate(MemoryPool* pool, std::size_t size);
void PoolFree(MemoryPool* pool, void* block, std::size_t size);
// Gives class sizeClass, whose free list and carve front are empty, a new
// chunk to carve; on failure the class stays empty.
void PoolGrow(MemoryPool* pool, int sizeClass);

// Where chunks come from: by default a released pool's spare chunk, else
// malloc; a test may put another source in (nullptr restores the default).
using ChunkSource = void* (*)(std::size_t);
void SetChunkSource(ChunkSource source);
// Chunks the default source has taken from malloc in this process (spare
// chunks handed out again do not count): flat over host re-creation.
int ChunksTakenFromHeap();
// Chunks of retired pools that no pool has taken again.
int SpareChunkCount();

// The class (0 to 10) that serves a request of size bytes, or -1 for 0 bytes
// and for sizes above the largest block.
int SizeClassOf(std::size_t size);
void BuildSizeClassMap();

// Bytes held from the heap: this pool's chunks (new or reused) plus its
// large blocks; INT_MAX when more (only a 64-bit build can hold that much).
int PoolMemoryUsage(const MemoryPool* pool);

// The byte counters of the invariants above, read together: what a profile
// takes at the edges of a span, with no hook of its own.
struct PoolCounters {
    std::uint64_t allocatedBytes;
    std::uint64_t freedBytes;
};
inline PoolCounters ReadPoolCounters(const MemoryPool* pool) {
    return {pool->allocatedBytes, pool->freedBytes};
}

// True when the record's invariants (above) hold; walks every free list.
bool PoolInvariantsHold(const MemoryPool* pool);

#ifndef NDEBUG
// Debug builds: prints each class's block size, chunks, free-list length and
// uncarved bytes, and the pool's totals.
void PoolDump(const MemoryPool* pool, std::FILE* out);
#endif

}  // namespace Qel
