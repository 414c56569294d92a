// Replaces Lua's own loadfile, dofile and the Lua-file searcher of require
// with versions that read through luaex_loadfile, so that every script file
// the VM opens follows the installed file callbacks. Behaviour and messages
// are those of the functions they replace, except that require opens each
// candidate once (no separate readability probe) and names the reason when a
// candidate exists but cannot be opened.
#include <cerrno>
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

// Adds why fileName was passed over to the message below the top (its
// "cannot open" message on top): "no file" when there is none, else the
// reason, such as a damaged packed entry.
void AddPassedOver(lua_State* L, const char* fileName, int openError) {
    if (openError == ENOENT || openError == ENOTDIR) {
        lua_pop(L, 1);  /* the "cannot open" message */
        lua_pushfstring(L, "\n\tno file " LUA_QS, fileName);
    } else {
        lua_pushfstring(L, "\n\t%s", lua_tostring(L, -1));
        lua_remove(L, -2);  /* the "cannot open" message */
    }
    lua_remove(L, -2);  /* file name */
    lua_concat(L, 2);   /* into the accumulated message */
}

// Loads the first candidate along package.path that opens, opening each
// candidate once. Returns the chunk, or the accumulated message of the
// candidates passed over; a candidate that opens but does not load raises.
int RoutedLuaSearcher(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    name = luaL_gsub(L, name, ".", LUA_DIRSEP);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, LUA_QL("package.%s") " must be a string", "path");
    lua_pushliteral(L, "");  /* error accumulator */
    while ((path = PushNextTemplate(L, path)) != nullptr) {
        const char* fileName = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        lua_remove(L, -2);  /* template */
        int openError;
        const int status = luaex_tryloadfile(L, fileName, &openError);  /* chunk or message */
        if (openError == 0) {
            if (status != 0)
                luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                           lua_tostring(L, 1), fileName, lua_tostring(L, -1));
            return 1;  /* the chunk */
        }
        AddPassedOver(L, fileName, openError);
    }
    return 1;  /* the accumulated message */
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
