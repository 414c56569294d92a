// The runner's error observer. It runs inside the library's message handler,
// so it writes with stdio only and calls Lua under protected calls alone.
#include "orvane/script_errors.h"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
}

namespace OrvaneRunner {

namespace {

// The type of the error value. Lua called the library's handler with it, and
// the handler is the level above the observer's own frame (level 0).
int ErrorValueType(lua_State* L) {
    lua_Debug handler;
    if (lua_getstack(L, 1, &handler) == 0 || lua_getlocal(L, &handler, 1) == nullptr) return LUA_TNONE;
    const int type = lua_type(L, -1);
    lua_pop(L, 1);  /* the value */
    return type;
}

// On a thread of its own (the one it runs on): debug.traceback(thread,
// message, 2), or the message when there is no traceback to be had.
int TracebackOfThread(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, 1);
        return 1;  /* the message */
    }
    lua_pushvalue(L, 2);  /* the erroring thread */
    lua_pushvalue(L, 1);  /* the message */
    lua_pushinteger(L, 2);
    lua_call(L, 3, 1);
    return 1;
}

struct TracebackThread {
    const char* message;
    int threadRef;
};

// Makes the thread for TracebackOfThread, with the function and the message
// on its stack, anchored in the registry. Run protected: it allocates.
int PrepareTracebackThread(lua_State* L) {
    TracebackThread* prepared = static_cast<TracebackThread*>(lua_touserdata(L, 1));
    lua_State* thread = lua_newthread(L);
    lua_sethook(thread, nullptr, 0, 0);  /* no hook of L's inherited */
    lua_pushcfunction(L, TracebackOfThread);
    lua_pushstring(L, prepared->message);
    lua_xmove(L, thread, 2);
    prepared->threadRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Prints lua's traceback of message for the error on L. lua's handler calls
// debug.traceback(message, 2) in its own frame, where level 2 is what raised
// the error; the traceback counts from there and cuts its first part at a
// fixed level. From another thread, level 0 of L is the observer's frame and
// level 1 the library's handler, so the same call counts L's levels alike.
bool PrintTraceback(lua_State* L, const char* message) {
    TracebackThread prepared = {message, LUA_NOREF};
    if (lua_cpcall(L, PrepareTracebackThread, &prepared) != 0) return false;  /* its error: gone */
    lua_rawgeti(L, LUA_REGISTRYINDEX, prepared.threadRef);
    luaL_unref(L, LUA_REGISTRYINDEX, prepared.threadRef);  /* kept by L's stack from here */
    lua_State* thread = lua_tothread(L, -1);
    lua_pushthread(L);
    lua_xmove(L, thread, 1);
    const bool traced = lua_pcall(thread, 2, 1, 0) == 0 && lua_isstring(thread, -1);
    if (traced) std::fprintf(stderr, "orvane: %s\n", lua_tostring(thread, -1));
    lua_pop(L, 1);  /* the thread */
    return traced;
}

// As lua prints an error: nothing for nil; "(error object is not a string)"
// for a value that is neither a string nor a number; the message with the
// traceback otherwise.
void PrintAsLua(const Qel::ScriptError& error) {
    lua_State* L = error.state;
    if (error.status == LUA_ERRRUN && L != nullptr) {
        const int type = ErrorValueType(L);
        if (type == LUA_TNIL) return;
        if (type != LUA_TSTRING && type != LUA_TNUMBER && type != LUA_TNONE) {
            std::fputs("orvane: (error object is not a string)\n", stderr);
            return;
        }
        if (PrintTraceback(L, error.message)) return;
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
