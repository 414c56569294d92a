// GetNumber, GetString and GetBool: one raw lookup of a string key in a
// global table (or in the table the caller left on top of the stack). A
// failure is only logged; what each lookup then gives, for each kind of
// value, is the table in Orvane.h. The stack top is always restored.
#include <new>
#include <string>

extern "C" {
#include <lua.h>
}

#include "host/orvane.h"

namespace Qel {

namespace {

// Called from the host interface: memory running out while the line is built
// drops the line rather than throwing into the host application. (A string,
// not a string stream: a stream whose construction fails does not unwind
// cleanly with every C++ runtime.)
void LogLookupFailure(const char* what, const char* tableName, const char* key) noexcept {
    try {
        std::string message = "Get Value Error , target ";
        message += what;
        message += " not found ";
        message += tableName != nullptr ? tableName : "";
        message += " ";
        message += key != nullptr ? key : "";
        LogLine(message);
    } catch (...) {
    }
}

int GetGlobalField(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 1));
    return 1;
}

// Pushes global name. A metatable on the globals table may run Lua code (a
// strict-mode script raises an error for an unknown global), so the fetch
// then runs protected; an error there pushes nil and so counts as no table.
// It runs without LuaErrorHandler: a lookup reports only through the log.
void PushGlobal(lua_State* L, const char* name) {
    if (lua_getmetatable(L, LUA_GLOBALSINDEX) == 0) {
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        return;
    }
    lua_pop(L, 1);  /* the metatable */
    lua_pushcclosure(L, GetGlobalField, 0);
    lua_pushstring(L, name);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);  /* the error */
        lua_pushnil(L);
    }
}

// Pushes the value of key in the table named tableName, or in the table on
// top of the stack when tableName is null or empty. Returns false after
// logging when there is no such table (also for an empty stack) or no key:
// a lookup is never made in a value that is not a table.
bool PushTableValue(lua_State* L, const char* tableName, const char* key) {
    const bool named = tableName != nullptr && tableName[0] != '\0';
    if (named) PushGlobal(L, tableName);
    if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TTABLE) {
        LogLookupFailure("table", tableName, key);
        return false;
    }
    if (key == nullptr) {
        LogLookupFailure("value", tableName, key);
        return false;
    }
    lua_pushstring(L, key);
    lua_rawget(L, -2);
    return true;
}

}  // namespace

double COrvane::GetNumber(const char* tableName, const char* key) {
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    double value = 0;
    if (PushTableValue(L, tableName, key)) {
        if (!lua_isnumber(L, -1)) LogLookupFailure("value", tableName, key);
        value = lua_tonumber(L, -1);
    }
    lua_settop(L, top);
    return value;
}

void COrvane::GetString(const char* tableName, const char* key, std::string& out) {
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    out.clear();
    if (PushTableValue(L, tableName, key)) {
        if (lua_isstring(L, -1)) {
            try {
                out = lua_tostring(L, -1);  // up to the first zero byte
            } catch (const std::bad_alloc&) {
                out.clear();  // no room for the copy: the caller gets the empty result
            }
        } else {
            LogLookupFailure("value", tableName, key);
        }
    }
    lua_settop(L, top);
}

bool COrvane::GetBool(const char* tableName, const char* key) {
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    bool value = false;
    if (PushTableValue(L, tableName, key)) {
        if (lua_type(L, -1) != LUA_TBOOLEAN) LogLookupFailure("value", tableName, key);
        value = lua_toboolean(L, -1) != 0;
    }
    lua_settop(L, top);
    return value;
}

}  // namespace Qel
