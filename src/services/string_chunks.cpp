// loadstring(string [, chunkname]) as Lua 5.1 defines it, but a precompiled
// string is refused, with nil and a message as for a chunk that does not
// compile, unless the host allows precompiled strings.
#include "services/string_chunks.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/precompiled_chunks.h"

namespace Qel {

namespace {

int CheckedLoadstring(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (LooksPrecompiled(text, length) && !ArePrecompiledStringsAllowed()) {
        lua_pushnil(L);
        lua_pushstring(L, kPrecompiledStringRefused);
        return 2;
    }
    if (luaL_loadbuffer(L, text, length, chunkName) == 0) return 1;  /* the chunk */
    lua_pushnil(L);
    lua_insert(L, -2);  /* nil, then the message */
    return 2;
}

}  // namespace

void InstallStringChunkLoader(lua_State* L) {
    lua_pushcfunction(L, CheckedLoadstring);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
}

}  // namespace Qel
