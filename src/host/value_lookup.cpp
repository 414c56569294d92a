// GetNumber, GetString and GetBool: one raw lookup of a string key in a
// global table (or in the table the caller left on top of the stack). A
// failure is only logged; the stack top is always restored.
#include <sstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include "host/orvane.h"

namespace Qel {

namespace {

void LogLookupFailure(const char* what, const char* tableName, const char* key) {
    std::stringstream message;
    message << "Get Value Error , target " << what << " not found "
            << (tableName != nullptr ? tableName : "") << " " << (key != nullptr ? key : "");
    LogLine(message.str());
}

// Pushes the value of key in the table named tableName, or in the table on
// top of the stack when tableName is null or empty. Returns false, pushing
// nothing, after logging the table message when there is no such table.
bool PushTableValue(lua_State* L, const char* tableName, const char* key) {
    const bool named = tableName != nullptr && tableName[0] != '\0';
    if (named) lua_getfield(L, LUA_GLOBALSINDEX, tableName);
    if (lua_type(L, -1) != LUA_TTABLE) {
        // A lookup is never made in a value that is not a table.
        LogLookupFailure("table", tableName, key);
        return false;
    }
    lua_pushstring(L, key != nullptr ? key : "");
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
            out = lua_tostring(L, -1);  // up to the first zero byte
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
