// The pool's side of heap/block_places.h: each chunk is a region, its
// blocks those of its class. Chunks are only ever added to a pool.
#include "host/pool_regions.h"

#include "heap/block_places.h"
#include "host/memory_pool.h"

namespace Qel {

namespace {

std::uint32_t ChunkCount(void* allocatorData) {
    return static_cast<std::uint32_t>(static_cast<const MemoryPool*>(allocatorData)->chunkCount);
}

void ChunkShape(void* allocatorData, std::uint32_t chunk, Heap::RegionShape& shape) {
    const MemoryPool* pool = static_cast<const MemoryPool*>(allocatorData);
    const ChunkRecord& record = pool->chunks[chunk];
    const std::uint32_t blockSize = pool->blockSizes[record.sizeClass];
    shape = Heap::RegionShape{reinterpret_cast<std::uintptr_t>(record.base), blockSize,
                              static_cast<std::uint32_t>(CHUNK_SIZE / blockSize)};
}

}  // namespace

void InstallPoolBlockPlaces() noexcept {
    Heap::InstallBlockPlaces({LuaPoolAlloc, kLargestClassBlock, ChunkCount, ChunkShape});
}

}  // namespace Qel
