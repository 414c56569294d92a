// Replaces Lua's own loadfile, dofile and the Lua-file searcher of require
// with versions that read through luaex_loadfile, so that every script file
// the VM opens follows the installed file callbacks. Behaviour and messages
// are those of the functions they replace.
#include <cstring>

#include "lua/lua_ex.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

int LoadResult(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);  /* nil, message */
    return 2;
}

int RoutedLoadfile(lua_State* L) {
    const char* fileName = luaL_optstring(L, 1, nullptr);
    return LoadResult(L, luaex_loadfile(L, fileName));
}

int RoutedDofile(lua_State* L) {
    const char* fileName = luaL_optstring(L, 1, nullptr);
    const int base = lua_gettop(L);
    if (luaex_loadfile(L, fileName) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

bool Readable(const char* fileName) {
    void* handle = luaex_fopen(fileName, "r");
    if (handle == nullptr) return false;
    luaex_fclose(handle);
    return true;
}

// Pushes the next template of path and returns where it ends, or returns
// null when no template is left.
const char* PushNextTemplate(lua_State* L, const char* path) {
    while (*path == *LUA_PATHSEP) path++;  /* skip separators */
    if (*path == '\0') return nullptr;
    const char* end = std::strchr(path, *LUA_PATHSEP);
    if (end == nullptr) end = path + std::strlen(path);
    lua_pushlstring(L, path, static_cast<size_t>(end - path));
    return end;
}

// Leaves the found file name on the stack and returns it, or leaves the
// accumulated "no file" message and returns null.
const char* FindFile(lua_State* L, const char* name) {
    name = luaL_gsub(L, name, ".", LUA_DIRSEP);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, LUA_QL("package.%s") " must be a string", "path");
    lua_pushliteral(L, "");  /* error accumulator */
    while ((path = PushNextTemplate(L, path)) != nullptr) {
        const char* fileName = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        lua_remove(L, -2);  /* template */
        if (Readable(fileName)) return fileName;
        lua_pushfstring(L, "\n\tno file " LUA_QS, fileName);
        lua_remove(L, -2);  /* file name */
        lua_concat(L, 2);
    }
    return nullptr;
}

int RoutedLuaSearcher(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* fileName = FindFile(L, name);
    if (fileName == nullptr) return 1;  /* the "no file" message */
    if (luaex_loadfile(L, fileName) != 0)
        luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                   lua_tostring(L, 1), fileName, lua_tostring(L, -1));
    return 1;
}

}  // namespace

void luaex_routefileloading(lua_State* L) {
    lua_pushcfunction(L, RoutedLoadfile);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
    lua_pushcfunction(L, RoutedDofile);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");

    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);  /* the package table, as upvalue */
            lua_pushcclosure(L, RoutedLuaSearcher, 1);
            lua_rawseti(L, -2, 2);  /* loaders[2] is the Lua-file searcher */
        }
        lua_pop(L, 1);  /* loaders */
    }
    lua_pop(L, 1);  /* package */
}
