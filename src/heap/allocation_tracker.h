// Allocation tracking: while it is on, every block the VM's allocator hands
// out is recorded beside the pool's blocks (a record per block in an array
// per chunk, heap/block_map.h; a hash for large blocks), with the site (file:line of the Lua function running,
// read from the VM's call records) and the generation (a counter that each
// snapshot and mark moves on). The pool and its blocks stay as they are:
// tracking wraps the VM's allocator function and puts the pool's back when
// it stops, so that with tracking off nothing is installed at all.
// One VM at a time; used on the VM's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" {
#include <lua.h>
}

namespace Qel::Heap {

// Starts tracking the VM of L (any of its threads); false when it cannot
// (already tracking another VM, the VM's records cannot be read, or no
// memory), with reason set. Starting again on the same VM changes nothing.
bool StartAllocationTracking(lua_State* L, const char*& reason);
// Stops tracking and drops the records. Safe when it is off.
void StopAllocationTracking();
// Whether the VM of L is tracked now.
bool IsTrackingAllocations(lua_State* L);
// Why tracking stopped by itself (memory for the records ran out), or null;
// cleared by the next start.
const char* TrackingStopReason();

// The record of the block at address: an index for AllocationSiteText and
// AllocationGeneration, 0 when the block was not recorded.
std::uint32_t AllocationOf(const void* address);
std::string_view AllocationSiteText(std::uint32_t record);
std::uint32_t AllocationGeneration(std::uint32_t record);
std::uint32_t AllocationRecordCount();  // records run from 1 to this

// The generation blocks are recorded with now (0 when off), and its end:
// later blocks get the next one. Generations only grow, over stops and
// starts of tracking too.
std::uint32_t CurrentGeneration();
void AdvanceGeneration();

// The bytes the tracking holds.
std::size_t TrackingMemoryBytes();

// The allocator function that allocator stands for: the one tracking wraps,
// when allocator is tracking's own; else allocator itself.
lua_Alloc OriginalAllocator(lua_Alloc allocator);

}  // namespace Qel::Heap
