// The block map's slower paths: learning the allocator's new regions, a
// region's values on first use, and the hash (linear probing, backward-shift
// deletion) for blocks outside the regions.
#include "heap/block_map.h"

namespace Qel::Heap {

// Maps a block address to its value in two ways: the granule table leads to the region holding the
// address, whose array is indexed by block, and an address in no region goes to the hash. Get,
// Slot and SetSlowly start with FindRegion, which asks the allocator for new regions only when the
// known ones miss. Both tables grow by building a larger one aside and moving the entries over.
// Clear drops everything learned but keeps the budget and the places, so the map can fill again.
CBlockMap::CBlockMap(CMemoryBudget* budget, const BlockPlaces* places, void* allocatorData)
    : budget(budget), places(places), allocatorData(allocatorData), regions(budget), granules(budget), keys(budget),
      hashValues(budget) {}

CBlockMap::~CBlockMap() { Clear(); }

// Region numbers count within one allocator's list, so what was learned from the old places is
// dropped; the new allocator's regions are learned at the first address that misses.
void CBlockMap::Reset(const BlockPlaces* newPlaces, void* newAllocatorData) {
    Clear();
    places = newPlaces;
    allocatorData = newAllocatorData;
}

void CBlockMap::Clear() {
    for (Region& region : regions) {
        if (region.values == nullptr) continue;
        // Size and branch have to match what ValuesOf did when it made the array: blocks * 4
        // bytes, from the budget if there is one, else from malloc.
        if (budget != nullptr) budget->Free(region.values, region.blocks * sizeof(std::uint32_t));
        else std::free(region.values);
    }
    regions.Clear();
    lastRegion = nullptr;
    granules.Clear();
    granuleMask = granuleCount = 0;
    // With 0 bits RegionOf returns at once; otherwise GranuleSlot would shift a 64-bit value by
    // 64, which is undefined.
    granuleBits = 0;
    keys.Clear();
    hashValues.Clear();
    hashCount = 0;
    hashBits = 0;
}

std::size_t CBlockMap::Bytes() const {
    std::size_t bytes = regions.Bytes() + granules.Bytes() + keys.Bytes() + hashValues.Bytes();
    for (const Region& region : regions) bytes += region.values != nullptr ? region.blocks * sizeof(std::uint32_t) : 0;
    return bytes;
}

bool CBlockMap::GrowGranules() {
    const unsigned bits = granuleBits == 0 ? 6 : granuleBits + 1;
    CHeapArray<Granule> grown(budget);
    // The larger table is filled before the old one is touched, so running out of memory here
    // changes nothing.
    if (!grown.Assign(std::size_t{1} << bits, Granule{0, {-1, -1}})) return false;
    CHeapArray<Granule> old = std::move(granules);
    granules = std::move(grown);
    // GranuleSlot and the probing below read granuleBits and granuleMask, so both have to describe
    // the new table before entries go back in.
    granuleBits = bits;
    granuleMask = granules.Size() - 1;
    for (const Granule& granule : old) {
        if (granule.key == 0) continue;
        std::size_t slot = GranuleSlot(granule.key);
        while (granules[slot].key != 0) slot = (slot + 1) & granuleMask;
        granules[slot] = granule;
    }
    return true;
}

// Enters a region in the granules it overlaps (at most three).
bool CBlockMap::PlaceGranules(std::uint32_t number) {
    const Region& region = regions[number];
    const std::uintptr_t first = region.base >> kGranuleShift;
    // The - 1 takes the region's last byte, so that a region ending on a granule border stays out
    // of the next granule: base 0x80000 with 0x80000 bytes covers granule 1 only.
    const std::uintptr_t last = (region.base + region.bytes - 1) >> kGranuleShift;
    for (std::uintptr_t granule = first; granule <= last; ++granule) {
        // At most half the slots are used, so a probe always meets a free one: 64 slots take 32
        // granules, and the 33rd (33 * 2 = 66) doubles the table. Growth moves entries, so it
        // comes before the probe.
        if ((granuleCount + 1) * 2 > granules.Size() && !GrowGranules()) return false;
        const std::uintptr_t key = granule + 1;
        std::size_t slot = GranuleSlot(key);
        while (granules[slot].key != 0 && granules[slot].key != key) slot = (slot + 1) & granuleMask;
        Granule& entry = granules[slot];
        if (entry.key == 0) {
            entry.key = key;
            ++granuleCount;
        }
        // Place 0 fills first because RegionOf stops at the first negative place; a neighbouring
        // region that shares the granule takes place 1.
        entry.regions[entry.regions[0] < 0 ? 0 : 1] = static_cast<std::int32_t>(number);
    }
    return true;
}

// Adds the regions the allocator made since the map last asked; false when
// there are none or memory ran out.
bool CBlockMap::LearnRegions() {
    if (places == nullptr) return false;
    const std::uint32_t count = places->regionCount(allocatorData);
    // Room for all the new regions is reserved first, as the result of Push below is not looked
    // at.
    if (count <= regions.Size() || !regions.Reserve(count)) return false;
    lastRegion = nullptr;  // the regions may move
    while (regions.Size() < count) {
        RegionShape shape = {};
        places->regionShape(allocatorData, static_cast<std::uint32_t>(regions.Size()), shape);
        const std::uint32_t blockSize = shape.blockSize > 0 ? shape.blockSize : 1;
        // The reciprocal is rounded up so that a block's first byte does not fall into the block
        // before. For blocks of 48 bytes it is 89478486, and offset 96 gives 96 * 89478486 >> 32 =
        // 2; rounded down it would give 1.
        regions.Push(Region{shape.base, static_cast<std::uintptr_t>(shape.blocks) * blockSize,
                            ((std::uint64_t{1} << 32) + blockSize - 1) / blockSize, nullptr, shape.blocks});
        if (!PlaceGranules(static_cast<std::uint32_t>(regions.Size() - 1))) {
            regions.Truncate(regions.Size() - 1);
            return false;
        }
    }
    return true;
}

CBlockMap::Region* CBlockMap::FindRegion(std::uintptr_t byte) {
    Region* region = RegionOf(byte);
    // A miss may only mean that the allocator has added regions since, so those are learned and
    // the lookup is tried once more.
    if (region == nullptr && LearnRegions()) region = RegionOf(byte);
    return region;
}

// A region's values, made (all 0) on first use; null when memory ran out.
std::uint32_t* CBlockMap::ValuesOf(Region& region) {
    if (region.values == nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(region.blocks) * sizeof(std::uint32_t);
        void* block = budget != nullptr ? budget->Resize(nullptr, 0, bytes) : std::malloc(bytes);
        if (block == nullptr) return nullptr;
        std::memset(block, 0, bytes);
        region.values = static_cast<std::uint32_t*>(block);
    }
    return region.values;
}

std::size_t CBlockMap::Home(std::uintptr_t key) const {
    return HashAddress(reinterpret_cast<const void*>(key), hashBits);
}

std::uint32_t CBlockMap::Get(const void* address) {
    const std::uintptr_t byte = reinterpret_cast<std::uintptr_t>(address);
    const Region* region = FindRegion(byte);
    // Reading makes no array: a region without values answers 0 for each of its blocks.
    if (region != nullptr) return region->values != nullptr ? region->values[BlockOf(*region, byte)] : 0;
    // Besides saving the probe, this keeps an empty key array from being indexed before the first
    // GrowHash.
    if (hashCount == 0) return 0;
    const std::size_t mask = keys.Size() - 1;
    for (std::size_t slot = Home(byte); keys[slot] != 0; slot = (slot + 1) & mask)
        if (keys[slot] == byte) return hashValues[slot];
    return 0;
}

// Needs a table with a free slot, or the probe would not end; both callers see to that by growing
// first. A key already present gets the new value and is not counted again.
void CBlockMap::HashInsert(std::uintptr_t key, std::uint32_t value) {
    const std::size_t mask = keys.Size() - 1;
    std::size_t slot = Home(key);
    while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & mask;
    if (keys[slot] == 0) ++hashCount;
    keys[slot] = key;
    hashValues[slot] = value;
}

bool CBlockMap::GrowHash() {
    const unsigned bits = hashBits == 0 ? 8 : hashBits + 1;
    CHeapArray<std::uintptr_t> newKeys(budget);
    CHeapArray<std::uint32_t> newValues(budget);
    if (!newKeys.Assign(std::size_t{1} << bits, 0) || !newValues.Assign(std::size_t{1} << bits, 0)) return false;
    CHeapArray<std::uintptr_t> oldKeys = std::move(keys);
    CHeapArray<std::uint32_t> oldValues = std::move(hashValues);
    keys = std::move(newKeys);
    hashValues = std::move(newValues);
    hashBits = bits;
    // HashInsert counts the entries again as they go in, at homes that follow from the new
    // hashBits.
    hashCount = 0;
    for (std::size_t i = 0; i < oldKeys.Size(); ++i)
        if (oldKeys[i] != 0) HashInsert(oldKeys[i], oldValues[i]);
    return true;
}

std::uint32_t* CBlockMap::Slot(const void* address) {
    const std::uintptr_t byte = reinterpret_cast<std::uintptr_t>(address);
    Region* region = FindRegion(byte);
    if (region != nullptr) {
        std::uint32_t* values = ValuesOf(*region);
        return values != nullptr ? values + BlockOf(*region, byte) : nullptr;
    }
    // Keeps the hash at most three quarters full: 256 slots take 192 entries, and then 193 * 4 =
    // 772 > 768 doubles it. With no table yet, 4 > 0 makes the first one.
    if ((hashCount + 1) * 4 > keys.Size() * 3 && !GrowHash()) return nullptr;
    const std::size_t mask = keys.Size() - 1;
    std::size_t slot = Home(byte);
    while (keys[slot] != 0 && keys[slot] != byte) slot = (slot + 1) & mask;
    if (keys[slot] == 0) {
        keys[slot] = byte;
        // Erase frees a slot by its key alone and leaves the old value there, so a new entry has
        // to clear it.
        hashValues[slot] = 0;
        ++hashCount;
    }
    return &hashValues[slot];
}

bool CBlockMap::SetSlowly(const void* address, std::uint32_t value) {
    const std::uintptr_t byte = reinterpret_cast<std::uintptr_t>(address);
    Region* region = FindRegion(byte);
    if (region != nullptr) {
        std::uint32_t* values = ValuesOf(*region);
        if (values == nullptr) return false;
        values[BlockOf(*region, byte)] = value;
        return true;
    }
    if ((hashCount + 1) * 4 > keys.Size() * 3 && !GrowHash()) return false;
    HashInsert(byte, value);
    return true;
}

void CBlockMap::Erase(const void* address, std::size_t size) {
    // The size alone tells a region block from a hashed one, so no region is looked up here.
    if (hashCount == 0 || (places != nullptr && size <= places->largestRegionRequest)) return;
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(address);
    const std::size_t mask = keys.Size() - 1;
    std::size_t slot = Home(key);
    while (keys[slot] != key) {
        if (keys[slot] == 0) return;
        slot = (slot + 1) & mask;
    }
    std::size_t hole = slot;
    // Lookups stop at the first free slot, so later entries of the run move back into the hole
    // when the gap would cut them off. With the hole at 5, an entry at 7 whose home is 5 moves to
    // 5 and leaves the hole at 7; one whose home is 6 stays.
    for (std::size_t next = (hole + 1) & mask; keys[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = Home(keys[next]);
        // An entry stays when its home lies after the hole, up to where it is.
        const bool staysPut = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (staysPut) continue;
        keys[hole] = keys[next];
        hashValues[hole] = hashValues[next];
        hole = next;
    }
    keys[hole] = 0;
    --hashCount;
}

}  // namespace Qel::Heap
