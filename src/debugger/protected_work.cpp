// The console's protected calls into Lua and its report of Lua errors.
#include "debugger/protected_work.h"

extern "C" {
#include <lauxlib.h>
#include <luaconf.h>
}

#include "debugger/console_io.h"
#include "debugger/messages.h"

namespace Qel {

void PrintLuaError(lua_State* L) {
    switch (lua_type(L, -1)) {
        case LUA_TSTRING:
            ConsolePrintf(ConsoleStream::kOutput, Messages::kLuaErrorFormat, lua_tostring(L, -1));
            return;
        case LUA_TNUMBER:  // lua_tostring would convert it in place, allocating
            ConsolePrintf(ConsoleStream::kOutput, LUA_NUMBER_FMT "\n", lua_tonumber(L, -1));
            return;
        default:
            ConsolePrintf(ConsoleStream::kOutput, "(error object is a %s value)\n",
                          luaL_typename(L, -1));
    }
}

bool RunProtected(lua_State* L, lua_CFunction work, void* data) {
    const int top = lua_gettop(L);
    const bool ran = lua_cpcall(L, work, data) == 0;
    lua_settop(L, top);  /* the error value */
    return ran;
}

}  // namespace Qel
