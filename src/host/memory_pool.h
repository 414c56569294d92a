// The VM memory pool: a segregated-fit allocator behind the Lua state's
// allocator function. Small requests come from eleven size classes of equal
// blocks carved out of large chunks; larger ones go to malloc and free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qel {

constexpr std::size_t CHUNK_SIZE = 0xFC000;  // 1,032,192 bytes
constexpr int kSizeClassCount = 11;
constexpr std::size_t kLargestClassBlock = 448;

// Layout. A free block keeps, in its first pointer-sized word, the next free
// block of its class; blocks carry no header, since Lua passes a block's size
// with every call. Each chunk serves one class and is never given back.
// Invariants: every block on freeLists[c] is blockSizes[c] bytes inside a chunk
// of class c; chunkCount only grows; largeBytes is the sum of the requested
// sizes of the large blocks held.
struct MemoryPool {
    void** freeLists;          // [kSizeClassCount] heads, null when empty
    std::uint32_t* blockSizes; // [kSizeClassCount] block size of each class
    int chunkCount;            // chunks obtained so far
    std::ptrdiff_t largeBytes; // bytes in large (malloc) blocks held now:
                               // int on 32-bit builds, wide enough on 64-bit
    MemoryPool* previousPool;  // pools of earlier hosts, kept reachable
};

// Block sizes of the classes, smallest first. On 64-bit builds each is
// rounded up to a multiple of 16 so that every block keeps the alignment
// that Lua's objects need there.
extern const std::uint32_t kBlockSizes[kSizeClassCount];

// A new, empty pool, or null when its record cannot be allocated. Pools are
// never destroyed.
MemoryPool* CreateMemoryPool();

// The lua_Alloc function; ud is the pool.
void* LuaPoolAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

// Lua 5.1's allocator contract: allocate (ptr null), resize, free (nsize 0).
// A failed resize returns null and leaves the old block untouched.
void* PoolReallocate(MemoryPool* pool, void* ptr, std::size_t osize, std::size_t nsize);
void* PoolAllocate(MemoryPool* pool, std::size_t size);
void PoolFree(MemoryPool* pool, void* block, std::size_t size);
// Stocks class sizeClass's empty free list from a new chunk; on failure the
// list stays empty.
void PoolGrow(MemoryPool* pool, int sizeClass);

// Where chunks come from: malloc, unless a test puts a failing source in.
using ChunkSource = void* (*)(std::size_t);
void SetChunkSource(ChunkSource source);

// The class (0 to 10) that serves a request of size bytes, or -1 for 0 bytes
// and for sizes above the largest block.
int SizeClassOf(std::size_t size);
void BuildSizeClassMap();

// Bytes held from the heap: chunks plus large blocks; INT_MAX when more
// (only a 64-bit build can hold that much).
int PoolMemoryUsage(const MemoryPool* pool);

}  // namespace Qel
