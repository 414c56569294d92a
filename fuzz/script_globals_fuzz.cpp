// Fuzz target: the globals that the library gives scripts, called with
// arbitrary arguments, as a script could call them: from the main state or
// from a coroutine, under a plain protected call or with LuaErrorHandler as
// the message handler, with the tick manager advanced between calls so that
// registered ticks fire. Checked: no crash, no sanitizer report, and firing
// ticks leaves the stack top where it was. Ticks registered by an input are
// unregistered after it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/common/tick_mgr.h"

namespace {

using OrvaneFuzz::HostState;

struct Global {
    const char* table;  // null for a global function
    const char* name;
    bool registersTick;
};

const Global kGlobals[] = {
    {nullptr, "DebugPrint", false},      {nullptr, "adb", false},
    {nullptr, "LuaErrorHandler", false}, {nullptr, "RegisterLuaTick", true},
    {nullptr, "RegisterLuaTickEx", true}, {nullptr, "UnRegisterLuaTick", false},
    {nullptr, "OrvaneLoadFile", false},  {"EngineExport", "utf8strlen", false},
};
constexpr int kGlobalCount = sizeof kGlobals / sizeof kGlobals[0];

// Values of every type and the edges of the number conversions; the library's
// own functions are among them, so that they become tick functions too.
const char* const kPaletteChunk =
    "local dead = coroutine.create(function() end) coroutine.resume(dead)\n"
    "local suspended = coroutine.create(function() coroutine.yield() end)\n"
    "coroutine.resume(suspended)\n"
    "local hostile = setmetatable({}, {__index = function() error('index') end,\n"
    "  __tostring = function() error('tostring') end, __len = function() error('len') end})\n"
    "return {true, false, 0, -0.0, 1, -1, 0.5, -0.5, 1/0, -1/0, 0/0,\n"
    "  2^31 - 1, 2^31, -2^31, -2^31 - 1, 2^32 - 1, 2^32, 2^53, 2^63, -2^63, 2^64, 1e300,\n"
    "  '', 'a', 'ui/main', '%s%d%n', '\\0x\\0', string.rep('x', 3000), '\\228\\184\\173\\255',\n"
    "  {}, {1, 2, 3}, {a = {b = {c = 1}}}, hostile,\n"
    "  function() end, function() error('tick error') end, function() error() end,\n"
    "  function() error({}) end, function(...) return ... end,\n"
    "  function() local t = {} for i = 1, 100 do t[i] = {i} end end,\n"
    "  print, dead, suspended, newproxy(true), coroutine.running,\n"
    "  adb, LuaErrorHandler, DebugPrint, OrvaneLoadFile, UnRegisterLuaTick, RegisterLuaTick}\n";

OrvaneFuzz::ValuePalette palette;

void SetUp() {
    static const bool done = [] {
        palette = OrvaneFuzz::LoadValuePalette(HostState(), kPaletteChunk);
        return true;
    }();
    (void)done;
}

void PushGlobal(lua_State* L, const Global& global) {
    if (global.table == nullptr) {
        lua_getglobal(L, global.name);
        return;
    }
    lua_getglobal(L, global.table);
    lua_getfield(L, -1, global.name);
    lua_remove(L, -2);
}

void PushArgument(lua_State* L, FuzzedDataProvider& input) { OrvaneFuzz::PushPaletteValue(L, palette, input); }

// Calls the function that lies below argumentCount arguments at base + 1 of
// L's stack, on L or in a new coroutine; its results, or its error, are left
// from base + 1 up.
void Call(lua_State* L, int argumentCount, int way, int base) {
    switch (way) {
        case 0: lua_pcall(L, argumentCount, LUA_MULTRET, 0); break;
        case 1: {
            lua_pushcfunction(L, LuaErrorHandler);
            lua_insert(L, base + 1);
            lua_pcall(L, argumentCount, LUA_MULTRET, base + 1);
            lua_remove(L, base + 1);
            break;
        }
        default: {
            lua_State* thread = lua_newthread(L);
            lua_insert(L, base + 1);
            lua_xmove(L, thread, argumentCount + 1);
            lua_resume(thread, argumentCount);
            lua_xmove(thread, L, lua_gettop(thread));
            lua_remove(L, base + 1);  // the thread, now collectable
            break;
        }
    }
}

// With ORVANE_FUZZ_TRACE set, each call is written to standard error: the
// way to see what a saved input does.
const bool tracing = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;

void Trace(lua_State* L, const Global& global, int way) {
    static const char* const kWays[] = {"pcall", "pcall with LuaErrorHandler", "coroutine"};
    std::fprintf(stderr, "%s%s%s (%s):", global.table ? global.table : "", global.table ? "." : "",
                 global.name, kWays[way]);
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) {
        std::fprintf(stderr, " %s", luaL_typename(L, i));
        if (lua_type(L, i) != LUA_TNUMBER && lua_type(L, i) != LUA_TSTRING) continue;
        lua_pushvalue(L, i);  // a copy: tostring would turn a number argument into a string
        std::fprintf(stderr, "=%s", lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    std::fprintf(stderr, "\n");
}

void Unregister(lua_State* L, const std::vector<lua_Number>& ids) {
    for (lua_Number id : ids) {
        lua_getglobal(L, "UnRegisterLuaTick");
        lua_pushnumber(L, id);
        lua_pcall(L, 1, 0, 0);
        lua_settop(L, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUp();
    lua_State* L = HostState();
    FuzzedDataProvider input(data, size);
    std::vector<lua_Number> tickIds;
    for (int calls = 0; input.remaining_bytes() > 0 && calls < 32; ++calls) {
        const int which = input.ConsumeIntegralInRange(0, kGlobalCount);
        if (which == kGlobalCount) {
            GetTickMgr()->Update(input.ConsumeIntegralInRange(0u, 100u));
            FUZZ_CHECK(lua_gettop(L) == 0);
            continue;
        }
        const int way = input.ConsumeIntegralInRange(0, 2);
        const int argumentCount = input.ConsumeIntegralInRange(0, 4);
        PushGlobal(L, kGlobals[which]);
        for (int i = 0; i < argumentCount; ++i) PushArgument(L, input);
        if (tracing) Trace(L, kGlobals[which], way);
        Call(L, argumentCount, way, 0);
        if (kGlobals[which].registersTick && lua_type(L, 1) == LUA_TNUMBER)
            tickIds.push_back(lua_tonumber(L, 1));
        lua_settop(L, 0);
    }
    GetTickMgr()->Update(1000);
    Unregister(L, tickIds);
    FUZZ_CHECK(lua_gettop(L) == 0);
    return 0;
}
