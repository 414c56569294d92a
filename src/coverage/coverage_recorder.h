// The counting side of line coverage: what the loader and the hook tell it
// becomes hits per line and calls per function of the chunks the filter
// covers, and each event says which hook mask the thread needs next. It
// installs no hook itself (coverage_hook.h does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

extern "C" {
#include <lua.h>
}

#include "coverage/chunk_patterns.h"
#include "coverage/coverage_data.h"
#include "debugger/running_function.h"

namespace Qel {

// The masks a counted thread runs with. The current function is counted:
// lines and calls. It is not, but a counted one lies below it: calls, and
// returns to see control come back. Nothing counted on the stack: calls.
constexpr int kCountingMask = LUA_MASKLINE | LUA_MASKCALL;
constexpr int kAboveCountedMask = LUA_MASKCALL | LUA_MASKRET;
constexpr int kUncountedMask = LUA_MASKCALL;

class CCoverageRecorder {
public:
    // Chunks from strings (source names that do not start with '@') are
    // counted only with countStringChunks, and then named as Lua names
    // them in messages.
    CCoverageRecorder(CChunkFilter filter, bool countStringChunks);
    CCoverageRecorder(const CCoverageRecorder&) = delete;
    CCoverageRecorder& operator=(const CCoverageRecorder&) = delete;

    // Readies the recorder for L's VM, outside any hook: the table that
    // keeps the source strings it knows alive. False when memory ran out.
    bool Open(lua_State* L);
    // Forgets the VM (its strings, its table when closeTable): the counts stay.
    void Close(lua_State* L, bool closeTable);
    // Whether L is a thread of the VM the recorder was opened for.
    bool IsOfVm(lua_State* L) const;

    // A chunk was loaded; it lies on top of L, which is left as it is.
    void OnLoadedChunk(lua_State* L);
    // The closure of L's current call record: the running function at a
    // line event, the called one at a call event (always a function there).
    static const LuaObjects::Closure* CurrentClosure(lua_State* L) {
        const auto* state = reinterpret_cast<const LuaObjects::State*>(L);
        return reinterpret_cast<const LuaObjects::Closure*>(state->ci->func->value.gc);
    }
    // The prototype a call event of L enters; null for a native function.
    static const LuaObjects::Proto* CalledProto(lua_State* L) {
        const LuaObjects::Closure* closure = CurrentClosure(L);
        return closure->c.isC != 0 ? nullptr : closure->l.p;
    }
    // What the hook does with an event, decided without a call.
    enum class Handling {
        kDone,         // a line counted; a call of a native or an uncounted function
        kCountedCall,  // a call of a counted function: CountCall
        kOnEvent,      // anything else: OnEvent
    };
    // A call of a function that is not counted needs nothing: its first
    // line, if it gets line events, decides the mask.
    Handling HandlingOf(lua_State* L, const lua_Debug* ar, CChunkCoverage*& calledChunk) {
        const LuaObjects::Closure* closure = CurrentClosure(L);
        if (ar->event == LUA_HOOKCALL) {
            if (closure->c.isC != 0) return Handling::kDone;
            const SourceSlot* slot = CachedSlot(*closure->l.p);
            if (slot == nullptr) return Handling::kOnEvent;
            calledChunk = slot->chunk;
            return calledChunk == nullptr ? Handling::kDone : Handling::kCountedCall;
        }
        if (ar->event != LUA_HOOKLINE) return Handling::kOnEvent;
        const SourceSlot* slot = CachedSlot(*closure->l.p);
        return slot != nullptr && slot->chunk != nullptr && slot->chunk->CountLine(ar->currentline)
                   ? Handling::kDone
                   : Handling::kOnEvent;
    }
    // Counts the call of the function of chunk that L's call event enters;
    // false, counting nothing, when the function is not known yet.
    static bool CountCall(lua_State* L, CChunkCoverage& chunk);
    // A hook event of L; currentMask is coverage's part of L's hook. Returns
    // the part L needs from now on.
    int OnEvent(lua_State* L, lua_Debug* ar, int currentMask);
    // The part L needs for the stack it has now, for any thread of the VM
    // (it runs no Lua on L): a function of a source not met yet counts as
    // counted, so that its first line decides.
    int MaskFor(lua_State* L);

    // Adds, from the files of their names, the functions of the chunks
    // that were seen running but not loaded (loaded before coverage
    // started, or by the host itself). Uses a Lua state of its own.
    void CompleteFromFiles();

    CoverageData& Data() { return chunks; }
    CChunkFilter& Filter() { return filter; }

private:
    struct SourceSlot {
        const void* sourceString = nullptr;
        CChunkCoverage* chunk = nullptr;  // null: not counted
    };
    static constexpr std::size_t kCachedSources = 64;
    static std::size_t SlotOf(const void* sourceString) {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(sourceString) >> 4) %
               kCachedSources;
    }

    // The cache's slot of proto's source; null when the cache lacks it.
    const SourceSlot* CachedSlot(const LuaObjects::Proto& proto) const {
        const SourceSlot& slot = cache[SlotOf(proto.source)];
        return slot.sourceString == proto.source ? &slot : nullptr;
    }
    // The counts of proto's chunk, null when it is not counted.
    CChunkCoverage* ChunkOf(lua_State* L, const LuaObjects::Proto& proto) {
        const SourceSlot* slot = CachedSlot(proto);
        return slot != nullptr ? slot->chunk : ChunkOfUncached(L, proto);
    }
    CChunkCoverage* ChunkOfUncached(lua_State* L, const LuaObjects::Proto& proto);
    // The name coverage gives the chunk of a source, empty when it is not counted.
    std::string NameOfSource(const char* source) const;
    bool Pin(lua_State* L, const LuaObjects::Proto& proto);
    // Counts line of L's running function; false when its chunk is not counted.
    bool OnLine(lua_State* L, int line);
    int OnCall(lua_State* L, int currentMask);
    // Whether a counted function runs firstCallsBack records below L's
    // current one, or deeper. Without mayMeet, a source not met yet counts
    // as counted and is not looked into (that runs Lua on L).
    bool AnyCountedBelow(lua_State* L, int firstCallsBack, bool mayMeet = true);
    // Whether proto's chunk is counted; see AnyCountedBelow for mayMeet.
    bool IsCounted(lua_State* L, const LuaObjects::Proto& proto, bool mayMeet);

    CChunkFilter filter;
    const bool countStringChunks;
    CoverageData chunks;
    std::unordered_map<const void*, CChunkCoverage*> sources;  // every one pinned
    SourceSlot cache[kCachedSources];
    lua_Alloc vmAllocator = nullptr;
    void* vmAllocatorData = nullptr;
    // The last counted record AnyCountedBelow found, as a distance from the
    // base record of floorThread.
    lua_State* floorThread = nullptr;
    std::ptrdiff_t floorRecord = 0;
};

}  // namespace Qel
