// Registration and call adaptation of native bindings. The registration keys
// live in one process-wide map, each with the serial of the VM that last
// registered it, so that a key counts as registered only within that VM.
#include "services/native_registry.h"

#include <cstdio>
#include <map>
#include <new>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/alloc_policy.h"
#include "base/vm_serial.h"
#include "common/string_util.h"
#include "texts/texts.h"

namespace Qel {

namespace {

using RegistrationKeys = std::map<std::string, unsigned int, std::less<std::string>,
                                  STLAllocator<std::pair<const std::string, unsigned int>>>;

// Records the key for the VM with serial vmSerial. False when that VM has
// registered the key already (reported on standard error) or when memory
// runs out: the registration must then go no further.
bool RecordRegistration(unsigned int vmSerial, const char* functionName, const char* tableName) {
    try {
        // Made on the first registration and never destroyed: a host may be
        // built while static objects are destroyed at process end (a tick
        // fired then builds one).
        alignas(RegistrationKeys) static unsigned char storage[sizeof(RegistrationKeys)];
        static RegistrationKeys& registeredFunctions = *new (storage) RegistrationKeys();
        std::string key;
        if (tableName != nullptr) key.append(tableName).append(".");
        key.append(functionName);
        const RegistrationKeys::iterator found = registeredFunctions.find(key);
        if (found != registeredFunctions.end() && found->second == vmSerial) {
            std::fprintf(stderr, "%sRegister Again!!!!!!\n", key.c_str());
            std::fflush(stderr);
            return false;
        }
        registeredFunctions[key] = vmSerial;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

template <>
const char* GetLuaArg<const char*>(lua_State* L, int index) {
    if (lua_isstring(L, index) != 1) luaL_error(L, "%s", Texts::kArgumentNotString);
    return lua_tolstring(L, index, nullptr);
}

void PushLuaResult(lua_State* L, unsigned int value) {
    lua_pushnumber(L, static_cast<lua_Number>(value));
}

// A failed check below (a null name, a key registered again, a global that
// will not hold a table) ends the registration without a message of its own.
// An empty table name counts as none, so that the key and the Lua side agree.
bool RegisterBoundFunction(lua_State* L, lua_CFunction bound, const char* functionName,
                           const char* tableName) {
    if (functionName == nullptr) return false;
    if (tableName != nullptr && tableName[0] == '\0') tableName = nullptr;
    const unsigned int vmSerial = AssignVmSerial(L);
    if (!RecordRegistration(vmSerial, functionName, tableName)) return false;
    if (tableName == nullptr) {
        lua_pushcclosure(L, bound, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, functionName);
        return true;
    }
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, tableName);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_createtable(L, 0, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, tableName);  /* replaces a non-table value */
        lua_getfield(L, LUA_GLOBALSINDEX, tableName);
        if (lua_type(L, -1) != LUA_TTABLE) {
            lua_settop(L, top);
            return false;
        }
    }
    lua_pushstring(L, functionName);
    lua_pushcclosure(L, bound, 0);
    lua_settable(L, -3);
    lua_settop(L, 0);  /* the table, and a replaced value under it */
    return true;
}

bool RegisterEngineExports(lua_State* L) {
    return RegisterLuaFunction<&CStringUtil::utf8strlen>(L, "utf8strlen", "EngineExport");
}

}  // namespace Qel
