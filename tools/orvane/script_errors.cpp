// The runner's error observer. It runs inside the library's message handler,
// so it writes with stdio only and calls Lua under lua_pcall alone.
#include "orvane/script_errors.h"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/lua_calls.h"

namespace OrvaneRunner {

namespace {

// The level just above LuaErrorHandler, counted from the running C
// function; -1 when the handler is not on the stack.
int LevelAboveHandler(lua_State* L) {
    lua_Debug frame;
    for (int level = 0; lua_getstack(L, level, &frame) != 0; ++level) {
        lua_getinfo(L, "f", &frame);  /* push the level's function */
        const bool isHandler = lua_tocfunction(L, -1) == LuaErrorHandler;
        lua_pop(L, 1);
        if (isHandler) return level + 1;
    }
    return -1;
}

// debug.traceback(message, level of the failing function), as lua's own
// handler builds it; returns the message alone when there is no traceback
// to be had.
int LuaTraceback(lua_State* L) {
    const int level = LevelAboveHandler(L);
    if (level < 0) return 1;         /* the message */
    PushTraceback(L, level + 1);     /* one more: traceback's own level */
    return 1;
}

// "orvane: " with the message and lua's traceback, on standard error.
void PrintAsLua(const Qel::ScriptError& error) {
    lua_State* L = error.state;
    if (error.status == LUA_ERRRUN && L != nullptr && lua_checkstack(L, 4)) {
        const int top = lua_gettop(L);
        lua_pushcfunction(L, LuaTraceback);
        lua_pushstring(L, error.message);
        const bool traced = lua_pcall(L, 1, 1, 0) == 0 && lua_isstring(L, -1);
        if (traced) std::fprintf(stderr, "orvane: %s\n", lua_tostring(L, -1));
        lua_settop(L, top);
        if (traced) return;
    }
    std::fprintf(stderr, "orvane: %s\n", error.message);
}

}  // namespace

bool ScriptErrors::Install(Qel::IOrvane* host) { return Qel::SetErrorObserver(host, Observe, this); }

void ScriptErrors::Remove(Qel::IOrvane* host) { Qel::SetErrorObserver(host, nullptr, nullptr); }

int ScriptErrors::Observe(const Qel::ScriptError* error, void* self) {
    ScriptErrors& errors = *static_cast<ScriptErrors*>(self);
    errors.failed = true;
    ++errors.observedCount;
    if (!errors.batchMode) return Qel::kScriptErrorDefault;
    PrintAsLua(*error);
    std::fflush(stderr);
    return Qel::kScriptErrorQuiet;  // printed here, in place of standard output
}

}  // namespace OrvaneRunner
