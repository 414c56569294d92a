// The functions of require "orvane.heap". Each checks its arguments first
// (a Lua error then skips no destructor), does the work in plain C++, and
// answers like Lua's io functions: its results, or nil and a message, so
// that a snapshot that cannot be written never stops the game.
#include "heap/heap_module.h"

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "heap/allocation_tracker.h"
#include "heap/heap_api.h"
#include "heap/heap_snapshot.h"

namespace Qel::Heap {

namespace {

// The text a function returns lives here, not in its frame, so that a
// memory error while Lua copies it (a longjmp) skips no destructor.
std::string resultText;

int PushFailure(lua_State* L, const OrvaneHeapError& error) {
    lua_pushnil(L);
    lua_pushstring(L, error.message);
    return 2;
}

int PushText(lua_State* L, int status, const OrvaneHeapError& error) {
    if (status != kHeapOk) return PushFailure(L, error);
    lua_pushlstring(L, resultText.data(), resultText.size());
    return 1;
}

struct Taken {
    std::size_t objects;
    std::size_t bytes;
};

int Take(lua_State* L, const char* path, Taken& taken, OrvaneHeapError& error) {
    CHeapSnapshot* snapshot = TakeSnapshot(L, 0, &error);
    if (snapshot == nullptr) return error.status;
    KeepSnapshot(L, snapshot);
    taken.bytes = snapshot->reachableBytes;
    taken.objects = 0;
    for (const HeapNode& node : snapshot->nodes)
        taken.objects += node.type != ObjectType::kRoot && node.type != ObjectType::kVmInternal ? 1 : 0;
    return path != nullptr ? WriteSnapshot(snapshot, path, &error) : kHeapOk;
}

// snapshot([file]): takes a snapshot, keeps it (and the one before) for
// summary, diff and path, and writes it to file when given. Returns the
// objects and bytes reached.
int HeapSnapshot(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    OrvaneHeapError error = {};
    Taken taken = {};
    if (Take(L, path, taken, error) != kHeapOk) return PushFailure(L, error);
    lua_pushnumber(L, static_cast<lua_Number>(taken.objects));
    lua_pushnumber(L, static_cast<lua_Number>(taken.bytes));
    return 2;
}

const CHeapSnapshot* Newest(lua_State* L, OrvaneHeapError& error) {
    const CHeapSnapshot* newest = KeptSnapshot(L, 0);
    if (newest == nullptr) Fail(&error, kHeapBadArgument, "no heap snapshot yet: call snapshot() first");
    return newest;
}

int HeapSummary(lua_State* L) {
    OrvaneHeapError error = {};
    resultText.clear();
    const CHeapSnapshot* newest = Newest(L, error);
    return PushText(L, newest != nullptr ? SummaryText(newest, resultText, &error) : error.status, error);
}

// diff([mark]): the newest snapshot against the one before, or since mark.
int HeapDiff(lua_State* L) {
    const bool sinceMark = !lua_isnoneornil(L, 1);
    const lua_Number mark = sinceMark ? luaL_checknumber(L, 1) : 0;
    OrvaneHeapError error = {};
    resultText.clear();
    const CHeapSnapshot* newest = Newest(L, error);
    int status = error.status;
    if (newest != nullptr && sinceMark) {
        status = DiffSinceMarkText(newest, static_cast<unsigned>(mark), resultText, &error);
    } else if (newest != nullptr) {
        const CHeapSnapshot* previous = KeptSnapshot(L, 1);
        status = previous != nullptr ? DiffText(previous, newest, resultText, &error)
                                     : Fail(&error, kHeapBadArgument, "a diff needs two snapshots: take another one");
    }
    return PushText(L, status, error);
}

// path(value): how value is alive in the newest snapshot; a number is an
// object id, as the summary and the diff show it (@id).
int HeapPath(lua_State* L) {
    luaL_checkany(L, 1);
    const bool byId = lua_type(L, 1) == LUA_TNUMBER;
    OrvaneHeapError error = {};
    resultText.clear();
    const CHeapSnapshot* newest = Newest(L, error);
    int status = error.status;
    if (newest != nullptr) {
        const unsigned id = byId ? static_cast<unsigned>(lua_tonumber(L, 1)) : ObjectIdOf(newest, L, 1);
        status = id != 0 || byId ? PathText(newest, id, resultText, &error)
                                 : Fail(&error, kHeapUnknownObject, "the value is no object of the newest heap snapshot");
    }
    return PushText(L, status, error);
}

// track(on): allocation tracking on or off; returns whether it was on.
int HeapTrack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    const bool wasOn = IsTrackingAllocations(L);
    OrvaneHeapError error = {};
    if (SetTracking(L, lua_toboolean(L, 1) != 0, &error) != kHeapOk) return PushFailure(L, error);
    lua_pushboolean(L, wasOn ? 1 : 0);
    return 1;
}

// mark(): a mark for diff(mark); needs tracking on.
int HeapMark(lua_State* L) {
    OrvaneHeapError error = {};
    const unsigned mark = Mark(L, &error);
    if (mark == 0) return PushFailure(L, error);
    lua_pushnumber(L, static_cast<lua_Number>(mark));
    return 1;
}

const luaL_Reg kHeapFunctions[] = {
    {"snapshot", HeapSnapshot},
    {"summary", HeapSummary},
    {"diff", HeapDiff},
    {"path", HeapPath},
    {"track", HeapTrack},
    {"mark", HeapMark},
    {nullptr, nullptr},
};

int OpenHeapModule(lua_State* L) {
    lua_newtable(L);
    luaL_register(L, nullptr, kHeapFunctions);
    return 1;
}

}  // namespace

void PreloadHeapModule(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1)) lua_getfield(L, -1, "package");
    else lua_pushnil(L);
    if (lua_istable(L, -1)) lua_getfield(L, -1, "preload");
    else lua_pushnil(L);
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, OpenHeapModule);
        lua_setfield(L, -2, "orvane.heap");
    }
    lua_pop(L, 3);  /* preload, package, _LOADED */
}

}  // namespace Qel::Heap
