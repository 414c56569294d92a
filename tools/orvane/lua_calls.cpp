// PushRawGlobal, PushTraceback and CallThroughCFunction.
#include "orvane/lua_calls.h"

extern "C" {
#include <lua.h>
}

namespace OrvaneRunner {

void PushRawGlobal(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

void PushTraceback(lua_State* L, int level) {
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_pushinteger(L, level);
            lua_call(L, 2, 1);
            lua_remove(L, -2);  /* the debug table */
            return;
        }
        // Drops the non-function here and the value of debug after it, so each path leaves exactly
        // one new value on the stack.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 1);
}

int CallThroughCFunction(lua_State* L) {
    // The callee sits at index 1, so the top less one is the argument count; the call consumes
    // both, leaving only the results to count.
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace OrvaneRunner
