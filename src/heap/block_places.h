// Where the blocks of a VM's allocator lie, as the allocator itself knows
// them: in regions of equal blocks (the host's pool: its chunks), so that
// the heap subsystem can keep its per-block records in arrays beside the
// regions, found without hashing. The host installs the places of its pool;
// for other allocators there are none, and records go to a hash instead.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace Qel::Heap {

// Block n of a region starts n * blockSize bytes after base.
struct RegionShape {
    std::uintptr_t base;
    std::uint32_t blockSize;
    std::uint32_t blocks;
};

struct BlockPlaces {
    lua_Alloc allocator;  // the allocator function whose blocks these are
    // Requests of up to this many bytes are blocks of a region, larger ones
    // are not.
    std::size_t largestRegionRequest;
    // The regions so far, numbered from 0; they are only ever added to,
    // while the allocator's VM lives.
    std::uint32_t (*regionCount)(void* allocatorData);
    void (*regionShape)(void* allocatorData, std::uint32_t region, RegionShape& shape);
};

// Installs the places of one allocator; the same places installed again
// change nothing.
void InstallBlockPlaces(const BlockPlaces& places) noexcept;

// The places of allocator, or null when none are installed for it.
const BlockPlaces* FindBlockPlaces(lua_Alloc allocator) noexcept;

}  // namespace Qel::Heap
