// The gate in front of require's native searchers. The original searcher is
// the wrapper's upvalue and is called unchanged when the gate is open.
#include "services/module_searchers.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "services/file_access.h"

namespace Qel {

namespace {

bool allowedWithPackedFiles = false;

// Upvalue 1: the original searcher; upvalue 2: what to add to require's
// message when the gate is shut (an empty string for the second searcher, so
// that the reason is given once).
int GatedSearcher(lua_State* L) {
    if (!NativeModulesAllowed()) {
        lua_pushvalue(L, lua_upvalueindex(2));
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);  /* the original below the arguments */
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// loaders[index] = GatedSearcher over the searcher there; loaders on top.
void Gate(lua_State* L, int index, const char* shutMessage) {
    lua_rawgeti(L, -1, index);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);  /* not Lua's own loaders: left alone */
        return;
    }
    lua_pushstring(L, shutMessage);
    lua_pushcclosure(L, GatedSearcher, 2);
    lua_rawseti(L, -2, index);
}

}  // namespace

void GateNativeModuleSearchers(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            Gate(L, 3, "\n\tno native module: package.cpath is not searched with packed files");
            Gate(L, 4, "");
        }
        lua_pop(L, 1);  /* loaders */
    }
    lua_pop(L, 1);  /* package */
}

void AllowNativeModulesWithPackedFiles(bool allowed) { allowedWithPackedFiles = allowed; }

bool NativeModulesAllowed() { return allowedWithPackedFiles || !PackedFilesInstalled(); }

}  // namespace Qel
