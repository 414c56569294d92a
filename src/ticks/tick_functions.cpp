// RegisterLuaTick, RegisterLuaTickEx and UnRegisterLuaTick. Lua errors are
// longjmps: every function here that can raise one keeps only plain values
// in its frame, and all C++ container and string work happens in the small
// helpers that return before anything is raised.
#include "ticks/tick_functions.h"

#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "orvane/common/tick_mgr.h"
#include "base/vm_context.h"
#include "ticks/lua_tick.h"

namespace Qel {

namespace {

const char* const kRegisterLuaTick = "RegisterLuaTick";
const char* const kRegisterLuaTickEx = "RegisterLuaTickEx";
const char* const kUnRegisterLuaTick = "UnRegisterLuaTick";

// The stack index of the first of count listed arguments. They are read
// relative to the top, so they are the last values of the call; when fewer
// values were passed, the listed arguments start at 1 and the missing ones
// are reported as such. A stack index is also the argument's number.
int FirstListedIndex(lua_State* L, int count) {
    const int first = lua_gettop(L) - count + 1;
    return first < 1 ? 1 : first;
}

// The serial of the host's VM, which L must belong to: ticks fire there
// (CLuaTick::OnTick), and a function stored in another state's registry
// could never run. Refused before anything is read or stored.
unsigned int CheckHostVm(lua_State* L, const char* function) {
    const unsigned int vmSerial = HostVmSerial(L);
    if (vmSerial == 0)
        luaL_error(L, "%s: not a Lua state of the host (ticks run in the host's Lua state only)", function);
    return vmSerial;
}

// "bad argument #3 to 'RegisterLuaTickEx' (string expected, got table)"
int RaiseTypeError(lua_State* L, int index, const char* function, const char* expected) {
    return luaL_error(L, "bad argument #%d to '%s' (%s expected, got %s)", index, function,
                      expected, luaL_typename(L, index));
}

void CheckFunction(lua_State* L, int index, const char* function) {
    if (lua_type(L, index) != LUA_TFUNCTION) RaiseTypeError(L, index, function, "function");
}

unsigned int CheckInterval(lua_State* L, int index, const char* function) {
    if (!lua_isnumber(L, index)) RaiseTypeError(L, index, function, "number");
    unsigned int interval = 0;
    if (!ToTickInterval(lua_tonumber(L, index), interval)) {
        luaL_error(L, "bad argument #%d to '%s' (interval out of range)", index, function);
    }
    return interval;
}

// Makes the tick for id and records it. An id that a recorded tick still
// holds was released behind that tick's back (its VM was closed, or the slot
// was freed directly), so that tick's function is gone: it is dropped. Null,
// with nothing recorded, when memory runs out.
CLuaTick* MakeAndRecordTick(int id, unsigned int vmSerial, const char* name) {
    CLuaTick* tick = NewLuaTick(id, vmSerial);
    if (tick == nullptr) return nullptr;
    if (CLuaTick* holder = registeredTicks.Find(id)) DropTick(holder, "its id was handed out again");
    try {
        if (name != nullptr) tick->tickName = name;  // up to the first zero byte
    } catch (const std::bad_alloc&) {
        DeleteLuaTick(tick);
        return nullptr;
    }
    if (registeredTicks.Record(tick)) return tick;
    DeleteLuaTick(tick);
    return nullptr;
}

// The function to store is at the top of the stack; luaL_ref pops it.
CLuaTick* StoreFunctionAndRecord(lua_State* L, unsigned int vmSerial, const char* name,
                                 const char* function) {
    const int id = luaL_ref(L, LUA_REGISTRYINDEX);
    CLuaTick* tick = MakeAndRecordTick(id, vmSerial, name);
    if (tick == nullptr) {
        luaL_unref(L, LUA_REGISTRYINDEX, id);
        luaL_error(L, "%s: not enough memory", function);
    }
    lua_pushnumber(L, id);
    return tick;
}

// The tick of the calling VM registered under id, or null.
CLuaTick* FindTick(int id, unsigned int vmSerial) {
    CLuaTick* tick = registeredTicks.Find(id);
    return tick != nullptr && tick->vmSerial == vmSerial ? tick : nullptr;
}

// Takes a tick down in order: registry slot, manager, record, object.
void UnregisterTick(lua_State* L, CLuaTick* tick) {
    const int id = tick->funcRef;
    luaL_unref(L, LUA_REGISTRYINDEX, id);
    if (CTickMgr* manager = GetTickManager()) manager->RemoveTick(tick);
    registeredTicks.Erase(tick);
    DeleteLuaTick(tick);
}

// Hands a new tick to the manager; when that fails, takes it down again.
void StartTick(lua_State* L, CLuaTick* tick, unsigned int interval, const char* function) {
    CTickMgr* manager = GetTickManager();
    if (manager != nullptr && manager->AddTick(interval, tick)) return;
    UnregisterTick(L, tick);
    luaL_error(L, "%s: not enough memory", function);
}

}  // namespace

bool ToTickInterval(double number, unsigned int& interval) {
    // [-2^63, 2^63): the doubles whose truncation fits in 64 bits; NaN fails.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
    const long long whole = static_cast<long long>(number);
    interval = static_cast<unsigned int>(static_cast<unsigned long long>(whole));
    return true;
}

bool ToTickId(double number, int& id) {
    if (!(number > -2147483649.0 && number < 2147483648.0)) return false;
    id = static_cast<int>(number);
    return true;
}

CLuaTick* CreateLuaTick(lua_State* L, unsigned int& interval) {
    const unsigned int vmSerial = CheckHostVm(L, kRegisterLuaTick);
    const int functionIndex = FirstListedIndex(L, 2);
    CheckFunction(L, functionIndex, kRegisterLuaTick);
    interval = CheckInterval(L, functionIndex + 1, kRegisterLuaTick);
    lua_settop(L, functionIndex);  /* drop the interval: the function is on top */
    return StoreFunctionAndRecord(L, vmSerial, nullptr, kRegisterLuaTick);
}

CLuaTick* CreateLuaTickEx(lua_State* L, unsigned int& interval) {
    const unsigned int vmSerial = CheckHostVm(L, kRegisterLuaTickEx);
    const int functionIndex = FirstListedIndex(L, 3);
    const int nameIndex = functionIndex + 2;
    CheckFunction(L, functionIndex, kRegisterLuaTickEx);
    interval = CheckInterval(L, functionIndex + 1, kRegisterLuaTickEx);
    if (!lua_isstring(L, nameIndex)) RaiseTypeError(L, nameIndex, kRegisterLuaTickEx, "string");
    // A number is converted in place; the text stays valid while it stays
    // on the stack, which is until this call returns.
    const char* name = lua_tolstring(L, nameIndex, nullptr);
    lua_pushvalue(L, functionIndex);
    return StoreFunctionAndRecord(L, vmSerial, name, kRegisterLuaTickEx);
}

}  // namespace Qel

using Qel::CLuaTick;

extern "C" ORVANE_API int RegisterLuaTick(lua_State* L) {
    unsigned int interval = 0;
    CLuaTick* tick = Qel::CreateLuaTick(L, interval);  // pushes the id
    Qel::StartTick(L, tick, interval, Qel::kRegisterLuaTick);
    return 1;
}

extern "C" ORVANE_API int RegisterLuaTickEx(lua_State* L) {
    unsigned int interval = 0;
    CLuaTick* tick = Qel::CreateLuaTickEx(L, interval);  // pushes the id
    Qel::StartTick(L, tick, interval, Qel::kRegisterLuaTickEx);
    return 1;
}

extern "C" ORVANE_API int UnRegisterLuaTick(lua_State* L) {
    const int idIndex = Qel::FirstListedIndex(L, 1);
    if (!lua_isnumber(L, idIndex)) {
        return Qel::RaiseTypeError(L, idIndex, Qel::kUnRegisterLuaTick, "number");
    }
    const lua_Number number = lua_tonumber(L, idIndex);
    int id = 0;
    const bool inRange = Qel::ToTickId(number, id);
    CLuaTick* tick = inRange ? Qel::FindTick(id, Qel::HostVmSerial(L)) : nullptr;
    if (tick == nullptr) {
        if (inRange) {
            return luaL_error(L, "bad argument #%d to '%s' (no tick registered with id %d)",
                              idIndex, Qel::kUnRegisterLuaTick, id);
        }
        return luaL_error(L, "bad argument #%d to '%s' (no tick registered with id %f)", idIndex,
                          Qel::kUnRegisterLuaTick, number);
    }
    Qel::UnregisterTick(L, tick);
    return 0;
}
