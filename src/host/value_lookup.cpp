// GetNumber, GetString and GetBool: one raw lookup of a string key in a
// global table (or in the table the caller left on top of the stack). A
// failure is only logged; what each lookup then gives, for each kind of
// value, is the table in Orvane.h. The stack top is always restored, and the
// lookup itself runs in a protected call: pushing the key or the name, or
// turning a number into text, may run out of memory, which must reach the
// log and never the panic function.
#include <new>
#include <string>

extern "C" {
#include <lua.h>
}

#include "base/error_text.h"
#include "host/orvane.h"

namespace Qel {

namespace {

// Called from the host interface: memory running out while the line is built
// drops the line rather than throwing into the host application. (A string,
// not a string stream: a stream whose construction fails does not unwind
// cleanly with every C++ runtime.)
void LogLookupFailure(const char* what, const char* tableName, const char* key) noexcept {
    try {
        std::string message = "Get Value Error , ";
        message += what;
        message += " ";
        message += tableName != nullptr ? tableName : "";
        message += " ";
        message += key != nullptr ? key : "";
        LogLine(message);
    } catch (...) {
    }
}

const char* const kNoTable = "target table not found";
const char* const kNoValue = "target value not found";

// One lookup: what is asked, and what the protected part found.
struct Lookup {
    enum class Kind { kNumber, kString, kBool };
    Kind kind;
    const char* tableName;  // null or empty: the table is the call's second argument
    const char* key;
    std::string* text;      // GetString's out

    const char* failure = nullptr;  // kNoTable, kNoValue, or null when found
    double number = 0;
    bool truth = false;
};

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

// Takes the accepted value at the top into the lookup, or notes it missing.
// No C++ object lives here: lua_tostring may raise (memory), and the copy
// into text is made after it.
void TakeValue(lua_State* L, Lookup& lookup) {
    switch (lookup.kind) {
        case Lookup::Kind::kNumber:
            if (!lua_isnumber(L, -1)) lookup.failure = kNoValue;
            lookup.number = lua_tonumber(L, -1);
            break;
        case Lookup::Kind::kBool:
            if (lua_type(L, -1) != LUA_TBOOLEAN) lookup.failure = kNoValue;
            lookup.truth = lua_toboolean(L, -1) != 0;
            break;
        case Lookup::Kind::kString:
            if (!lua_isstring(L, -1)) {
                lookup.failure = kNoValue;
                break;
            }
            const char* text = lua_tostring(L, -1);  // a number is turned into text
            try {
                *lookup.text = text;  // up to the first zero byte
            } catch (const std::bad_alloc&) {
                lookup.text->clear();  // no room for the copy: the caller gets the empty result
            }
            break;
    }
}

// The lookup that RunLookup is running (lookups nest when a metamethod of the
// globals table calls into the host).
Lookup* running = nullptr;

// The protected part: the running lookup (light userdata) at 1, and for an
// unnamed table the table at 2. Scripts can reach this function through the
// registry, so it does nothing unless handed the running lookup. A lookup is
// never made in a value that is not a table.
int LookUp(lua_State* L) {
    if (lua_type(L, 1) != LUA_TLIGHTUSERDATA || lua_touserdata(L, 1) != running) return 0;
    Lookup& lookup = *running;
    const bool named = lookup.tableName != nullptr && lookup.tableName[0] != '\0';
    if (named) PushGlobal(L, lookup.tableName);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lookup.failure = kNoTable;
        return 0;
    }
    if (lookup.key == nullptr) {
        lookup.failure = kNoValue;
        return 0;
    }
    lua_pushstring(L, lookup.key);
    lua_rawget(L, -2);
    TakeValue(L, lookup);
    return 0;
}

// The function is made once per VM and kept in the registry under this
// key's address, so that a lookup pushes it without allocating.
char lookUpKey;

int StoreLookUp(lua_State* L) {
    lua_pushlightuserdata(L, &lookUpKey);
    lua_pushcclosure(L, LookUp, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Pushes LookUp and returns true, or pushes an error value and returns false.
// The registry is reachable from scripts: anything but LookUp under the key
// is replaced.
bool PushLookUp(lua_State* L) {
    lua_pushlightuserdata(L, &lookUpKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_tocfunction(L, -1) == LookUp) return true;
    lua_pop(L, 1);  /* what was under the key */
    if (lua_cpcall(L, StoreLookUp, nullptr) != 0) return false;  // the error is on the stack
    lua_pushlightuserdata(L, &lookUpKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    return true;
}

// Runs lookup on L and logs its failure: the lookup's own line, or, when the
// protected call failed (memory ran out), Lua's message in the same line.
void RunLookup(lua_State* L, Lookup& lookup) {
    const int top = lua_gettop(L);
    const bool named = lookup.tableName != nullptr && lookup.tableName[0] != '\0';
    if (!named && (top == 0 || lua_type(L, top) != LUA_TTABLE)) {
        lookup.failure = kNoTable;  // nothing to look in: nothing is pushed
    } else if (!PushLookUp(L)) {
        lookup.failure = kNoValue;
    } else {
        lua_pushlightuserdata(L, &lookup);
        if (!named) lua_pushvalue(L, top);
        Lookup* const outer = running;
        running = &lookup;
        if (lua_pcall(L, named ? 1 : 2, 0, 0) != 0) lookup.failure = kNoValue;
        running = outer;
    }
    if (lookup.failure != nullptr && lua_gettop(L) > top) {
        char buffer[kErrorTextBufferSize];
        LogLookupFailure(ErrorText(L, -1, buffer), lookup.tableName, lookup.key);
    } else if (lookup.failure != nullptr) {
        LogLookupFailure(lookup.failure, lookup.tableName, lookup.key);
    }
    lua_settop(L, top);
}

}  // namespace

double COrvane::GetNumber(const char* tableName, const char* key) {
    Lookup lookup{Lookup::Kind::kNumber, tableName, key, nullptr};
    RunLookup(luaState, lookup);
    return lookup.number;
}

void COrvane::GetString(const char* tableName, const char* key, std::string& out) {
    out.clear();
    Lookup lookup{Lookup::Kind::kString, tableName, key, &out};
    RunLookup(luaState, lookup);
}

bool COrvane::GetBool(const char* tableName, const char* key) {
    Lookup lookup{Lookup::Kind::kBool, tableName, key, nullptr};
    RunLookup(luaState, lookup);
    return lookup.truth;
}

}  // namespace Qel
