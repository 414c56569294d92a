// A map from the VM's block addresses to 32-bit values (0: none), for the
// walk's index of objects and for allocation records. Blocks of the
// allocator's regions (block_places.h) have their value in an array per
// region, in the order of the blocks, so that nearby blocks have nearby
// values and a freed block needs no update; a hash of 512 KiB granules finds
// the region (a region is longer than a granule, so a granule meets at most
// two). Other blocks go to a hash by address. Memory on a budget; a failed
// growth leaves the map as it was and reports false. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap/block_places.h"
#include "heap/heap_memory.h"

namespace Qel::Heap {

class CBlockMap {
public:
    CBlockMap(CMemoryBudget* budget, const BlockPlaces* places = nullptr, void* allocatorData = nullptr);
    ~CBlockMap();
    CBlockMap(const CBlockMap&) = delete;
    CBlockMap& operator=(const CBlockMap&) = delete;

    std::uint32_t Get(const void* address);
    // Inline: tracking sets a value on every allocation.
    bool Set(const void* address, std::uint32_t value) {
        const std::uintptr_t byte = reinterpret_cast<std::uintptr_t>(address);
        Region* region = lastRegion != nullptr && byte - lastRegion->base < lastRegion->bytes ? lastRegion : RegionOf(byte);
        if (region == nullptr || region->values == nullptr) return SetSlowly(address, value);
        region->values[BlockOf(*region, byte)] = value;
        lastRegion = region;
        return true;
    }
    // The value slot of the block at address, made (0) when it had none;
    // null when memory ran out. Valid until the map next changes.
    std::uint32_t* Slot(const void* address);
    // Forgets the block of size bytes at address. A region block's value
    // simply stays until the block is set again, so that freeing one costs
    // nothing here.
    void Erase(const void* address, std::size_t size);
    // Empties the map and uses places (may be null) from now on.
    void Reset(const BlockPlaces* newPlaces, void* newAllocatorData);
    void Clear();
    std::size_t Bytes() const;

private:
    struct Region {
        std::uintptr_t base;
        std::uintptr_t bytes;
        std::uint64_t reciprocal;  // ceil(2^32 / block size): exact for the offsets of blocks
        std::uint32_t* values;     // null until the region's first value
        std::uint32_t blocks;
    };
    struct Granule {
        std::uintptr_t key;  // granule number + 1; 0: a free slot
        std::int32_t regions[2];
    };
    static constexpr unsigned kGranuleShift = 19;

    std::size_t GranuleSlot(std::uintptr_t key) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> (64 - granuleBits));
    }
    Region* RegionOf(std::uintptr_t byte) {
        if (granuleBits == 0) return nullptr;
        const std::uintptr_t key = (byte >> kGranuleShift) + 1;
        for (std::size_t slot = GranuleSlot(key); granules[slot].key != 0; slot = (slot + 1) & granuleMask) {
            if (granules[slot].key != key) continue;
            for (const std::int32_t number : granules[slot].regions) {
                if (number < 0) break;
                Region& region = regions[static_cast<std::size_t>(number)];
                if (byte - region.base < region.bytes) return &region;
            }
            return nullptr;
        }
        return nullptr;
    }
    static std::uint32_t BlockOf(const Region& region, std::uintptr_t byte) {
        return static_cast<std::uint32_t>(((byte - region.base) * region.reciprocal) >> 32);
    }
    Region* FindRegion(std::uintptr_t byte);
    bool LearnRegions();
    bool PlaceGranules(std::uint32_t region);
    bool GrowGranules();
    std::uint32_t* ValuesOf(Region& region);
    bool SetSlowly(const void* address, std::uint32_t value);
    std::size_t Home(std::uintptr_t key) const;
    bool GrowHash();
    void HashInsert(std::uintptr_t key, std::uint32_t value);

    CMemoryBudget* budget;
    const BlockPlaces* places;
    void* allocatorData;
    CHeapArray<Region> regions;
    Region* lastRegion = nullptr;  // the region of the last value set
    CHeapArray<Granule> granules;
    std::size_t granuleMask = 0;
    std::size_t granuleCount = 0;
    unsigned granuleBits = 0;
    CHeapArray<std::uintptr_t> keys;  // the hash: linear probing, key 0 free
    CHeapArray<std::uint32_t> hashValues;
    std::size_t hashCount = 0;
    unsigned hashBits = 0;
};

}  // namespace Qel::Heap
