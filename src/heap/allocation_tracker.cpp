// Allocation tracking behind the VM's allocator function. The wrapper reads
// the site before it calls the allocator (a resize may move the very call
// records it reads), then records the block the allocator returned; a
// freed class block needs nothing (its record is overwritten when the block
// is handed out again). Nothing here may throw or call into Lua: it runs
// inside the VM's allocations.
#include "heap/allocation_tracker.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "heap/allocation_line.h"
#include "heap/block_map.h"
#include "heap/block_places.h"
#include "heap/heap_memory.h"
#include "heap/source_label.h"
#include "heap/text_pool.h"
#include "lua/lua_objects.h"
#include "vm/vm_threads.h"

namespace Qel::Heap {

namespace {

using LuaObjects::Proto;
using LuaObjects::TString;

constexpr std::size_t kSiteCacheSize = 256;  // a power of two, small enough to stay in the first cache
constexpr const char* kNoLuaFunction = "(no Lua function)";

// What is known of one instruction of one function in the current
// generation (the cache is emptied when the generation moves on): the line
// choice and the records of its two lines; fixed, when the choice does not
// depend on the request.
struct SiteCacheEntry {
    const Proto* proto;
    const TString* source;
    int pc;
    bool fixed;
    LineChoice choice;
    std::uint32_t savedRecord;
    std::uint32_t candidateRecord;
};

struct RecordKey {
    std::uint32_t site;
    std::uint32_t generation;
};

struct Tracker {
    CMemoryBudget budget;
    lua_State* state = nullptr;  // the VM's main thread; null when off
    const LuaObjects::GlobalState* vm = nullptr;
    const LuaObjects::State* mainThread = nullptr;
    lua_Alloc original = nullptr;  // stays set after a stop, for a wrapper left installed
    CBlockMap blocks{&budget};
    CTextPool siteTexts{&budget};
    CHeapArray<RecordKey> records{&budget};         // [0] stands for none
    CHeapArray<std::uint32_t> recordIndex{&budget};  // record ids by (site, generation); 0 free
    std::uint32_t generation = 0;  // only grows, also over stops and starts
    SiteCacheEntry cache[kSiteCacheSize] = {};
    std::uint32_t hostRecord = 0;  // the record of "(no Lua function)" in hostGeneration
    std::uint32_t hostGeneration = 0;
    const char* stopReason = nullptr;
};

Tracker tracker;

void ReleaseRecords() {
    tracker.blocks.Clear();
    tracker.siteTexts = CTextPool(&tracker.budget);
    tracker.records.Clear();
    tracker.recordIndex.Clear();
    for (SiteCacheEntry& entry : tracker.cache) entry = SiteCacheEntry{};
    tracker.hostRecord = 0;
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

void Record(const void* block, std::uint32_t record) {
    if (!tracker.blocks.Set(block, record)) Stop("the memory for allocation records ran out");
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

// The Lua function running, and its instruction: read before the call to
// the allocator, which may move the call records.
struct RunningPlace {
    const Proto* proto;  // null when no Lua function runs
    int pc;
};

// The innermost Lua function of the thread that runs Lua (as the VM's
// thread seam tracks it through every resume), and its instruction: the
// innermost call's is the thread's own, callers saved theirs.
RunningPlace RunningPlaceNow() {
    const LuaObjects::State* thread = LuaObjects::StateOf(RunningThread());
    if (thread == nullptr || thread->l_G != tracker.vm) thread = tracker.mainThread;
    for (const LuaObjects::CallInfo* call = thread->ci; call > thread->base_ci; --call) {
        if (call->func->tt != LUA_TFUNCTION) continue;
        const LuaObjects::Closure* function = reinterpret_cast<const LuaObjects::Closure*>(call->func->value.gc);
        if (function->c.isC != 0) continue;
        const LuaObjects::Instruction* saved = call == thread->ci ? thread->savedpc : call->savedpc;
        return RunningPlace{function->l.p, static_cast<int>(saved - function->l.p->code) - 1};
    }
    return RunningPlace{nullptr, 0};
}

// A cache entry for place, made on a miss with the records of both lines:
// out of line, so that the hit path of every allocation stays short.
[[gnu::noinline]] std::uint32_t NewCacheEntry(SiteCacheEntry& entry, const RunningPlace& place, const void* block,
                                              std::size_t newSize) {
    const LineChoice choice = ScanAllocationLine(*place.proto, place.pc);
    const bool fixed = !DependsOnRequest(choice);
    const std::uint32_t saved = RecordOfLine(*place.proto, AllocationLine(choice, nullptr, 0));
    const std::uint32_t candidate = fixed ? saved : RecordOfLine(*place.proto, choice.candidateLine);
    entry = SiteCacheEntry{place.proto, place.proto->source, place.pc, fixed, choice, saved, candidate};
    if (saved == 0 || candidate == 0) entry.proto = nullptr;  // no memory for a record: ask again next time
    return fixed || !IsCandidateObject(choice, block, newSize) ? saved : candidate;
}

// The record for place and this request, through a small cache keyed by
// prototype and instruction; the chunk name guards against a prototype
// freed and another allocated at its address.
std::uint32_t RecordOf(const RunningPlace& place, const void* block, std::size_t newSize) {
    const Proto* proto = place.proto;
    if (proto == nullptr) {
        if (tracker.hostGeneration != tracker.generation || tracker.hostRecord == 0) {
            tracker.hostRecord = InternRecord(kNoLuaFunction);
            tracker.hostGeneration = tracker.generation;
        }
        return tracker.hostRecord;
    }
    // Two ways: a place looks in its slot and the one beside it, and a new
    // entry takes the second when the first is another place's.
    const std::uint64_t hash = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(proto)) >> 3) *
                                   0x9E3779B97F4A7C15ull +
                               static_cast<std::uint64_t>(place.pc) * 0xC2B2AE3D27D4EB4Full;
    const std::size_t slot = static_cast<std::size_t>(hash >> 56) & (kSiteCacheSize - 2);
    SiteCacheEntry* entry = &tracker.cache[slot];
    if (entry->proto != proto || entry->pc != place.pc || entry->source != proto->source) {
        SiteCacheEntry* other = entry + 1;
        if (other->proto != proto || other->pc != place.pc || other->source != proto->source)
            return NewCacheEntry(entry->proto == nullptr ? *entry : *other, place, block, newSize);
        entry = other;
    }
    if (entry->fixed || !IsCandidateObject(entry->choice, block, newSize)) return entry->savedRecord;
    return entry->candidateRecord;
}

void* TrackedAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
    if (tracker.state == nullptr) return tracker.original(data, block, oldSize, newSize);
    if (newSize == 0) {
        void* result = tracker.original(data, block, oldSize, 0);
        if (block != nullptr) tracker.blocks.Erase(block, oldSize);
        return result;
    }
    const RunningPlace place = RunningPlaceNow();
    void* result = tracker.original(data, block, oldSize, newSize);
    if (result != nullptr && result != block) {
        if (block != nullptr) tracker.blocks.Erase(block, oldSize);
        Record(result, RecordOf(place, block, newSize));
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
    void* data = nullptr;
    const lua_Alloc original = lua_getallocf(L, &data);
    ReleaseRecords();
    tracker.blocks.Reset(FindBlockPlaces(original), data);
    if (!GrowRecordIndex()) {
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
    tracker.original = original;
    lua_setallocf(L, TrackedAlloc, data);
    return true;
}

void StopAllocationTracking() { Stop(nullptr); }

bool IsTrackingAllocations(lua_State* L) {
    return tracker.state != nullptr && L != nullptr && LuaObjects::GlobalOf(L) == tracker.vm;
}

const char* TrackingStopReason() { return tracker.stopReason; }

std::uint32_t AllocationOf(const void* address) {
    return tracker.state != nullptr ? tracker.blocks.Get(address) : 0;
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
    if (tracker.state == nullptr) return;
    ++tracker.generation;
    for (SiteCacheEntry& entry : tracker.cache) entry = SiteCacheEntry{};  // its records are of the last generation
}

std::size_t TrackingMemoryBytes() { return tracker.budget.InUse(); }

lua_Alloc OriginalAllocator(lua_Alloc allocator) {
    return allocator == TrackedAlloc && tracker.original != nullptr ? tracker.original : allocator;
}

}  // namespace Qel::Heap
