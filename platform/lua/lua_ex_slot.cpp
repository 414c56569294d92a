// The per-VM user slot: a light userdata in the registry, which all threads
// of a VM share, under the address of a private variable as its key. Scripts
// can reach the registry (debug.getregistry), so a reader gets only a light
// userdata back, and must still check that it names what it stored.
#include "lua/lua_ex.h"

namespace {
char userSlotKey;
}

void luaex_setuserslot(lua_State* L, void* value) {
    lua_pushlightuserdata(L, &userSlotKey);
    lua_pushlightuserdata(L, value);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void* luaex_getuserslot(lua_State* L) {
    lua_pushlightuserdata(L, &userSlotKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* value = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return value;
}
