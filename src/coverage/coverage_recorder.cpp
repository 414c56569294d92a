// Counting, and the mask each event leads to. A source string is looked up
// in a small cache first; a source met for the first time is named, judged
// by the filter and pinned in a registry table, so that a pointer the
// recorder knows always stands for the same text.
#include "coverage/coverage_recorder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "coverage/prototype_lines.h"
#include "lua/lua_ex.h"

extern "C" {
#include <lauxlib.h>
}

namespace Qel {

namespace {

using LuaObjects::Proto;

const char* const kPinsKey = "Orvane.Coverage.Sources";

// The chunk name of a source as Lua's messages show it (lobject.c's
// luaO_chunkid with LUA_IDSIZE 60), for chunks that do not come from files.
std::string MessageName(const char* source) {
    constexpr std::size_t kIdSize = 60;
    if (source[0] == '=') {
        const std::size_t length = std::strlen(source + 1);
        return std::string(source + 1, std::min(length, kIdSize - 1));
    }
    const std::size_t room = kIdSize - sizeof(" [string \"...\"] ");
    const std::size_t line = std::strcspn(source, "\n\r");
    const std::size_t length = line < room ? line : room;
    std::string name = "[string \"" + std::string(source, length);
    if (source[length] != '\0') name += "...";
    return name + "\"]";
}

struct PinWork {
    const Proto* proto;
    bool pinned;
};

// pins[source] = true. The source lives (its prototype holds it), so
// pushing its text finds the same string object. A pin a script removes
// can make a count go to the wrong chunk, never make a pointer be read.
int PinSource(lua_State* L) {
    PinWork* work = static_cast<PinWork*>(lua_touserdata(L, 1));
    lua_pushstring(L, kPinsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) return 0;  // a script took it: nothing is pinned
    const auto* header = work->proto->source;
    const char* text = StringText(work->proto->source);
    lua_pushlstring(L, text, header->tsv.len);
    work->pinned = lua_tostring(L, -1) == text;
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    return 0;
}

// The registry is reached raw: scripts may have given it a metatable.
int MakePinTable(lua_State* L) {
    lua_pushstring(L, kPinsKey);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

int DropPinTable(lua_State* L) {
    lua_pushstring(L, kPinsKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Adds proto and what is nested in it to chunk, which is complete when
// proto is a main chunk.
void AddTree(CChunkCoverage& chunk, const Proto& proto) {
    std::vector<FunctionLines> functions;
    ReadPrototypeTree(proto, std::string(), functions);
    for (const FunctionLines& function : functions) {
        chunk.AddFunction(function.lineDefined, function.lastLineDefined, function.name);
        for (int line : function.lines) chunk.AddCodeLine(line);
    }
    if (proto.linedefined == 0) chunk.SetComplete();
}

// The number of call records of L above its base record.
std::ptrdiff_t CallDepth(lua_State* L) {
    const auto* state = reinterpret_cast<const LuaObjects::State*>(L);
    return state->ci - state->base_ci;
}

}  // namespace

CCoverageRecorder::CCoverageRecorder(CChunkFilter chunkFilter, bool countStrings)
    : filter(std::move(chunkFilter)), countStringChunks(countStrings) {}

bool CCoverageRecorder::Open(lua_State* L) {
    if (lua_cpcall(L, MakePinTable, nullptr) != 0) {
        lua_pop(L, 1);  /* the error */
        return false;
    }
    vmAllocator = lua_getallocf(L, &vmAllocatorData);
    return true;
}

void CCoverageRecorder::Close(lua_State* L, bool closeTable) {
    if (closeTable && L != nullptr && lua_cpcall(L, DropPinTable, nullptr) != 0) lua_pop(L, 1);
    sources.clear();
    for (SourceSlot& slot : cache) slot = SourceSlot();
    vmAllocator = nullptr;
    vmAllocatorData = nullptr;
    floorThread = nullptr;
}

bool CCoverageRecorder::IsOfVm(lua_State* L) const {
    void* data = nullptr;
    return vmAllocator != nullptr && lua_getallocf(L, &data) == vmAllocator && data == vmAllocatorData;
}

std::string CCoverageRecorder::NameOfSource(const char* source) const {
    if (source[0] == '@') return source + 1;
    return countStringChunks ? MessageName(source) : std::string();
}

bool CCoverageRecorder::Pin(lua_State* L, const Proto& proto) {
    PinWork work{&proto, false};
    if (lua_cpcall(L, PinSource, &work) != 0) {
        lua_pop(L, 1);  /* the error: memory ran out */
        return false;
    }
    return work.pinned;
}

CChunkCoverage* CCoverageRecorder::ChunkOfUncached(lua_State* L, const Proto& proto) {
    const char* source = StringText(proto.source);
    // Without them, strings are never counted: they need no pin.
    if (!countStringChunks && source[0] != '@') return nullptr;
    const auto known = sources.find(proto.source);
    CChunkCoverage* chunk = nullptr;
    if (known != sources.end()) {
        chunk = known->second;
    } else {
        const std::string name = NameOfSource(source);
        if (!name.empty() && filter.Covers(name)) {
            chunk = &chunks[name];
            if (source[0] == '@') chunk->SetFromFile();
        }
        if (!Pin(L, proto)) return chunk;  // asked again next time
        sources.emplace(proto.source, chunk);
    }
    cache[SlotOf(proto.source)] = {proto.source, chunk};
    return chunk;
}

void CCoverageRecorder::OnLoadedChunk(lua_State* L) {
    if (!IsOfVm(L)) return;
    const Proto* proto = PrototypeAt(L, -1);
    if (proto == nullptr) return;
    try {
        if (CChunkCoverage* chunk = ChunkOf(L, *proto)) AddTree(*chunk, *proto);
    } catch (const std::bad_alloc&) {
        // The chunk's lines stay unknown until its code runs.
    }
}

// Line events come from Lua functions only. A line not known to hold code
// belongs to a function not seen yet (its chunk was loaded before coverage
// started, or by the host itself).
bool CCoverageRecorder::OnLine(lua_State* L, int line) {
    const Proto& proto = *ReadRunningProto(L, 0);
    CChunkCoverage* chunk = ChunkOf(L, proto);
    if (chunk == nullptr) return false;
    if (chunk->CountLine(line)) return true;
    AddTree(*chunk, proto);
    chunk->CountLine(line);
    return true;
}

int CCoverageRecorder::OnCall(lua_State* L, int currentMask) {
    const Proto* proto = CalledProto(L);
    if (proto == nullptr) return currentMask;  // a native function runs no lines
    CChunkCoverage* chunk = ChunkOf(L, *proto);
    if (chunk == nullptr) return (currentMask & LUA_MASKLINE) != 0 ? kAboveCountedMask : currentMask;
    if (!chunk->CountCall(proto->linedefined, proto->lastlinedefined)) {
        AddTree(*chunk, *proto);
        chunk->CountCall(proto->linedefined, proto->lastlinedefined);
    }
    return kCountingMask;
}

bool CCoverageRecorder::CountCall(lua_State* L, CChunkCoverage& chunk) {
    const Proto& proto = *CalledProto(L);
    return chunk.CountCall(proto.linedefined, proto.lastlinedefined);
}

int CCoverageRecorder::OnEvent(lua_State* L, lua_Debug* ar, int currentMask) {
    try {
        switch (ar->event) {
            case LUA_HOOKLINE:
                if (OnLine(L, ar->currentline)) return currentMask;
                // Back from a counted function in one that is not.
                return AnyCountedBelow(L, 1) ? kAboveCountedMask : kUncountedMask;
            case LUA_HOOKCALL: return OnCall(L, currentMask);
            case LUA_HOOKRET: {
                // The returning function is still on the stack.
                const Proto* caller = ReadRunningProto(L, 1);
                if (caller != nullptr && ChunkOf(L, *caller) != nullptr) return kCountingMask;
                return AnyCountedBelow(L, 2) ? kAboveCountedMask : kUncountedMask;
            }
            default: return currentMask;
        }
    } catch (const std::bad_alloc&) {
        return currentMask;  // this event's count is lost
    }
}

// Frames below the current one stay as they are while it runs, so the
// counted record found last time settles most questions of the same
// thread; one that is gone (an error unwound past it) is looked for again.
bool CCoverageRecorder::IsCounted(lua_State* L, const Proto& proto, bool mayMeet) {
    if (mayMeet) return ChunkOf(L, proto) != nullptr;
    if (const SourceSlot* slot = CachedSlot(proto)) return slot->chunk != nullptr;
    if (!countStringChunks && StringText(proto.source)[0] != '@') return false;
    const auto known = sources.find(proto.source);
    return known == sources.end() || known->second != nullptr;
}

bool CCoverageRecorder::AnyCountedBelow(lua_State* L, int firstCallsBack, bool mayMeet) {
    const std::ptrdiff_t depth = CallDepth(L);
    const std::ptrdiff_t firstRecord = depth - firstCallsBack;  // from the base record up
    if (floorThread == L && floorRecord > 0 && floorRecord <= firstRecord) {
        const Proto* proto = ReadRunningProto(L, static_cast<int>(depth - floorRecord));
        if (proto != nullptr && IsCounted(L, *proto, mayMeet)) return true;
    }
    for (std::ptrdiff_t record = firstRecord; record > 0; --record) {
        const Proto* proto = ReadRunningProto(L, static_cast<int>(depth - record));
        if (proto == nullptr || !IsCounted(L, *proto, mayMeet)) continue;
        floorThread = L;
        floorRecord = record;
        return true;
    }
    return false;
}

namespace {

struct CompileWork {
    const char* fileName;
    CChunkCoverage* chunk;
};

// Compiles the file in a state of its own and adds its functions.
int CompileIntoChunk(lua_State* L) {
    const CompileWork* work = static_cast<const CompileWork*>(lua_touserdata(L, 1));
    if (luaex_loadfile(L, work->fileName) != 0) return 0;
    const Proto* proto = PrototypeAt(L, -1);
    if (proto == nullptr) return 0;
    try {
        AddTree(*work->chunk, *proto);
    } catch (const std::bad_alloc&) {
        // What was added stays; the rest remains unknown.
    }
    return 0;
}

}  // namespace

void CCoverageRecorder::CompleteFromFiles() {
    lua_State* compiler = nullptr;
    for (auto& [name, chunk] : chunks) {
        if (chunk.IsComplete() || !chunk.IsFromFile()) continue;
        if (compiler == nullptr && (compiler = luaL_newstate()) == nullptr) return;
        CompileWork work{name.c_str(), &chunk};
        if (lua_cpcall(compiler, CompileIntoChunk, &work) != 0) lua_pop(compiler, 1);
        lua_settop(compiler, 0);
    }
    if (compiler != nullptr) lua_close(compiler);
}

int CCoverageRecorder::MaskFor(lua_State* L) {
    const Proto* running = ReadRunningProto(L, 0);
    if (running != nullptr && IsCounted(L, *running, false)) return kCountingMask;
    return AnyCountedBelow(L, 1, false) ? kAboveCountedMask : kUncountedMask;
}

}  // namespace Qel
