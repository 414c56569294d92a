// Allocation tracking behind the VM's allocator function. The wrapper reads
// the site before it calls the allocator (a resize may move the very call
// records it reads), then records the block the allocator returned. Nothing
// here may throw or call into Lua: it runs inside the VM's allocations.
#include "heap/allocation_tracker.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "heap/allocation_line.h"
#include "heap/heap_memory.h"
#include "heap/running_thread.h"
#include "heap/source_label.h"
#include "heap/text_pool.h"
#include "lua/lua_objects.h"

namespace Qel::Heap {

namespace {

using LuaObjects::Proto;
using LuaObjects::TString;

constexpr std::size_t kSiteCacheSize = 1024;  // a power of two
constexpr const char* kNoLuaFunction = "(no Lua function)";

// What is known of one instruction of one function: the line choice and
// the records of its two lines (0 until first needed).
struct SiteCacheEntry {
    const Proto* proto;
    const TString* source;
    int pc;
    std::uint32_t generation;
    LineChoice choice;
    std::uint32_t savedRecord;
    std::uint32_t candidateRecord;
};

struct RecordKey {
    std::uint32_t site;
    std::uint32_t generation;
};

// Blocks by address: open addressing with linear probing; key 0 is free.
struct BlockTable {
    CHeapArray<std::uintptr_t> keys;
    CHeapArray<std::uint32_t> values;
    std::size_t count = 0;
    unsigned bits = 0;
};

struct Tracker {
    CMemoryBudget budget;
    lua_State* state = nullptr;  // the VM's main thread; null when off
    const LuaObjects::GlobalState* vm = nullptr;
    const LuaObjects::State* mainThread = nullptr;
    lua_Alloc original = nullptr;  // stays set after a stop, for a wrapper left installed
    BlockTable blocks;
    CTextPool siteTexts{&budget};
    CHeapArray<RecordKey> records{&budget};         // [0] stands for none
    CHeapArray<std::uint32_t> recordIndex{&budget};  // record ids by (site, generation); 0 free
    std::uint32_t generation = 0;  // only grows, also over stops and starts
    SiteCacheEntry cache[kSiteCacheSize] = {};
    const char* stopReason = nullptr;
};

Tracker tracker;

std::size_t MaskOf(unsigned bits) { return (std::size_t{1} << bits) - 1; }

bool GrowBlocks();

void ReleaseRecords() {
    tracker.blocks.keys.Clear();
    tracker.blocks.values.Clear();
    tracker.blocks.count = 0;
    tracker.blocks.bits = 0;
    tracker.siteTexts = CTextPool(&tracker.budget);
    tracker.records.Clear();
    tracker.recordIndex.Clear();
    for (SiteCacheEntry& entry : tracker.cache) entry = SiteCacheEntry{};
}

void* TrackedAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize);

void Stop(const char* reason) {
    if (tracker.state == nullptr) return;
    void* data = nullptr;
    if (lua_getallocf(tracker.state, &data) == TrackedAlloc) lua_setallocf(tracker.state, tracker.original, data);
    tracker.state = nullptr;
    tracker.vm = nullptr;
    tracker.mainThread = nullptr;
    tracker.stopReason = reason;
    ReleaseRecords();
}

std::size_t Home(std::uintptr_t key) {
    return HashAddress(reinterpret_cast<const void*>(key), tracker.blocks.bits);
}

void Insert(std::uintptr_t key, std::uint32_t value) {
    BlockTable& table = tracker.blocks;
    if ((table.count + 1) * 4 > table.keys.Size() * 3 && !GrowBlocks()) {
        Stop("the memory for allocation records ran out");
        return;
    }
    const std::size_t mask = MaskOf(table.bits);
    std::size_t slot = Home(key);
    while (table.keys[slot] != 0 && table.keys[slot] != key) slot = (slot + 1) & mask;
    if (table.keys[slot] == 0) ++table.count;
    table.keys[slot] = key;
    table.values[slot] = value;
}

// Backward-shift deletion keeps every probe chain whole.
void Erase(std::uintptr_t key) {
    BlockTable& table = tracker.blocks;
    if (table.count == 0) return;
    const std::size_t mask = MaskOf(table.bits);
    std::size_t slot = Home(key);
    while (table.keys[slot] != key) {
        if (table.keys[slot] == 0) return;
        slot = (slot + 1) & mask;
    }
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; table.keys[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = Home(table.keys[next]);
        // Move next into the hole unless its home lies after the hole, up to next.
        const bool staysPut = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (staysPut) continue;
        table.keys[hole] = table.keys[next];
        table.values[hole] = table.values[next];
        hole = next;
    }
    table.keys[hole] = 0;
    --table.count;
}

std::uint32_t Lookup(std::uintptr_t key) {
    const BlockTable& table = tracker.blocks;
    if (table.count == 0) return 0;
    const std::size_t mask = MaskOf(table.bits);
    for (std::size_t slot = Home(key); table.keys[slot] != 0; slot = (slot + 1) & mask)
        if (table.keys[slot] == key) return table.values[slot];
    return 0;
}

bool GrowBlocks() {
    BlockTable& table = tracker.blocks;
    const unsigned bits = table.bits == 0 ? 12 : table.bits + 1;
    BlockTable grown;
    grown.keys.SetBudget(&tracker.budget);
    grown.values.SetBudget(&tracker.budget);
    if (!grown.keys.Assign(std::size_t{1} << bits, 0) || !grown.values.Assign(std::size_t{1} << bits, 0))
        return false;
    table.bits = bits;
    CHeapArray<std::uintptr_t> oldKeys = std::move(table.keys);
    CHeapArray<std::uint32_t> oldValues = std::move(table.values);
    table.keys = std::move(grown.keys);
    table.values = std::move(grown.values);
    table.count = 0;
    for (std::size_t i = 0; i < oldKeys.Size(); ++i)
        if (oldKeys[i] != 0) Insert(oldKeys[i], oldValues[i]);
    return true;
}

std::size_t RecordSlot(std::uint32_t site, std::uint32_t generation, std::size_t mask) {
    return static_cast<std::size_t>((site * 0x9E3779B1u) ^ (generation * 0x85EBCA77u)) & mask;
}

bool GrowRecordIndex() {
    CHeapArray<std::uint32_t> grown(&tracker.budget);
    if (!grown.Assign(tracker.recordIndex.Size() == 0 ? 256 : tracker.recordIndex.Size() * 2, 0)) return false;
    const std::size_t mask = grown.Size() - 1;
    for (std::size_t record = 1; record < tracker.records.Size(); ++record) {
        std::size_t slot = RecordSlot(tracker.records[record].site, tracker.records[record].generation, mask);
        while (grown[slot] != 0) slot = (slot + 1) & mask;
        grown[slot] = static_cast<std::uint32_t>(record);
    }
    tracker.recordIndex = std::move(grown);
    return true;
}

// The record of (site text, current generation), made on first use; 0 when
// memory for it ran out.
std::uint32_t InternRecord(std::string_view text) {
    std::uint32_t site = 0;
    if (!tracker.siteTexts.Intern(text, site)) return 0;
    if (tracker.records.Empty() && !tracker.records.Push(RecordKey{0, 0})) return 0;
    if (tracker.records.Size() * 2 > tracker.recordIndex.Size() && !GrowRecordIndex()) return 0;
    const std::size_t mask = tracker.recordIndex.Size() - 1;
    std::size_t slot = RecordSlot(site, tracker.generation, mask);
    for (; tracker.recordIndex[slot] != 0; slot = (slot + 1) & mask) {
        const RecordKey& key = tracker.records[tracker.recordIndex[slot]];
        if (key.site == site && key.generation == tracker.generation) return tracker.recordIndex[slot];
    }
    if (!tracker.records.Push(RecordKey{site, tracker.generation})) return 0;
    tracker.recordIndex[slot] = static_cast<std::uint32_t>(tracker.records.Size() - 1);
    return tracker.recordIndex[slot];
}

std::uint32_t RecordOfLine(const Proto& proto, int line) {
    char label[kSourceLabelSize];
    const TString* source = proto.source;
    std::size_t length = source != nullptr ? WriteSourceLabel(label, LuaObjects::StringText(source), source->tsv.len)
                                           : WriteSourceLabel(label, "=?", 2);
    char text[kSourceLabelSize + 16];
    length = static_cast<std::size_t>(
        std::snprintf(text, sizeof text, "%.*s:%d", static_cast<int>(length), label, line));
    return InternRecord(std::string_view(text, length < sizeof text ? length : sizeof text - 1));
}

// The record for the function running now and this request, through a
// small cache keyed by prototype and instruction; the chunk name guards
// against a prototype freed and another allocated at its address.
std::uint32_t CurrentRecord(const void* block, std::size_t newSize) {
    const LuaObjects::State* running = RunningThread(tracker.mainThread);
    const Proto* proto = nullptr;
    int pc = 0;
    if (!RunningLuaFunction(running, proto, pc)) return InternRecord(kNoLuaFunction);
    const std::size_t slot =
        ((reinterpret_cast<std::uintptr_t>(proto) >> 4) ^ static_cast<std::size_t>(pc) * 31u) & (kSiteCacheSize - 1);
    SiteCacheEntry& entry = tracker.cache[slot];
    if (entry.proto != proto || entry.pc != pc || entry.source != proto->source ||
        entry.generation != tracker.generation)
        entry = SiteCacheEntry{proto, proto->source, pc, tracker.generation, ScanAllocationLine(*proto, pc), 0, 0};
    const int line = AllocationLine(entry.choice, block, newSize);
    std::uint32_t& record = line == entry.choice.savedLine ? entry.savedRecord : entry.candidateRecord;
    if (record == 0) record = RecordOfLine(*proto, line);
    return record;
}

void* TrackedAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
    if (tracker.state == nullptr) return tracker.original(data, block, oldSize, newSize);
    if (newSize == 0) {
        void* result = tracker.original(data, block, oldSize, 0);
        if (block != nullptr) Erase(reinterpret_cast<std::uintptr_t>(block));
        return result;
    }
    const std::uint32_t record = CurrentRecord(block, newSize);
    void* result = tracker.original(data, block, oldSize, newSize);
    if (result != nullptr && result != block) {
        if (block != nullptr) Erase(reinterpret_cast<std::uintptr_t>(block));
        Insert(reinterpret_cast<std::uintptr_t>(result), record);
    }
    return result;
}

}  // namespace

bool StartAllocationTracking(lua_State* L, const char*& reason) {
    reason = nullptr;
    if (L == nullptr) {
        reason = "no Lua state";
        return false;
    }
    if (IsTrackingAllocations(L)) return true;
    if (tracker.state != nullptr) {
        reason = "allocation tracking is on for another VM";
        return false;
    }
    const char* unreadable = nullptr;
    if (!LuaObjects::LuaObjectsReadable(L, &unreadable)) {
        reason = "the VM's records cannot be read here";
        return false;
    }
    ReleaseRecords();
    if (!GrowBlocks() || !GrowRecordIndex()) {
        ReleaseRecords();
        reason = "not enough memory for allocation records";
        return false;
    }
    const LuaObjects::GlobalState* vm = LuaObjects::GlobalOf(L);
    tracker.vm = vm;
    tracker.mainThread = vm->mainthread;
    tracker.state = reinterpret_cast<lua_State*>(vm->mainthread);
    ++tracker.generation;
    tracker.stopReason = nullptr;
    void* data = nullptr;
    tracker.original = lua_getallocf(L, &data);
    lua_setallocf(L, TrackedAlloc, data);
    return true;
}

void StopAllocationTracking() { Stop(nullptr); }

bool IsTrackingAllocations(lua_State* L) {
    return tracker.state != nullptr && L != nullptr && LuaObjects::GlobalOf(L) == tracker.vm;
}

const char* TrackingStopReason() { return tracker.stopReason; }

std::uint32_t AllocationOf(const void* address) {
    return tracker.state != nullptr ? Lookup(reinterpret_cast<std::uintptr_t>(address)) : 0;
}

std::string_view AllocationSiteText(std::uint32_t record) {
    return record != 0 && record < tracker.records.Size() ? tracker.siteTexts.Text(tracker.records[record].site)
                                                          : std::string_view();
}

std::uint32_t AllocationGeneration(std::uint32_t record) {
    return record != 0 && record < tracker.records.Size() ? tracker.records[record].generation : 0;
}

std::uint32_t AllocationRecordCount() {
    return tracker.records.Empty() ? 0 : static_cast<std::uint32_t>(tracker.records.Size() - 1);
}

std::uint32_t CurrentGeneration() { return tracker.state != nullptr ? tracker.generation : 0; }

void AdvanceGeneration() {
    if (tracker.state != nullptr) ++tracker.generation;
}

std::size_t TrackedBlockCount() { return tracker.blocks.count; }

std::size_t TrackingMemoryBytes() { return tracker.budget.InUse(); }

}  // namespace Qel::Heap
