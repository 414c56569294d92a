// VM serials, kept in each VM's registry under a key that no script can
// build (the address of a variable of this file).
#include "base/vm_serial.h"

extern "C" {
#include <lua.h>
}

namespace Qel {

namespace {

char serialKey;                 // its address is the registry key
unsigned int lastSerial = 0;    // process-wide

}  // namespace

unsigned int FindVmSerial(lua_State* L) {
    lua_pushlightuserdata(L, &serialKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const double value = lua_tonumber(L, -1);  // 0 when absent
    lua_pop(L, 1);
    // Scripts can reach the registry (debug.getregistry): take only what
    // this file can have stored.
    if (!(value >= 1 && value <= 4294967295.0)) return 0;
    return static_cast<unsigned int>(value);
}

unsigned int AssignVmSerial(lua_State* L) {
    const unsigned int found = FindVmSerial(L);
    if (found != 0) return found;
    if (++lastSerial == 0) ++lastSerial;
    const unsigned int serial = lastSerial;
    lua_pushlightuserdata(L, &serialKey);
    lua_pushnumber(L, serial);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return serial;
}

}  // namespace Qel
