// Which Lua function a thread is running, read from the VM's own call
// records (lua/lua_objects.h) with no API call, for the hook's per-call
// breakpoint precheck: lua_getinfo costs more than the call it would look
// at. CanReadRunningFunctions checks the records against lua_getinfo once
// per process before any is read.
#pragma once

extern "C" {
#include <lua.h>
}

#include "lua/lua_objects.h"

namespace Qel {

// The parts of a Lua function that decide whether it can reach a line: its
// chunk's source string (an interned Lua string, so one pointer per text
// while it lives) and the lines it spans (0 and 0 for a main chunk).
struct RunningFunction {
    const void* sourceString;
    const char* source;  // the text of sourceString, as lua_Debug::source gives it
    int lineDefined;
    int lastLineDefined;
};

// Whether the call records are the VM's: checked once, on first use, by
// comparing what they say with lua_getinfo. Only then may the function
// below be used.
// A no is logged, once.
bool CanReadRunningFunctions(lua_State* L);
// For tests of the front ends' fallback: unreadable makes the answer no from
// now on; false asks again at the next use.
void PretendRunningFunctionsUnreadable(bool unreadable);

// The prototype of the Lua function of the call record `callsBack` records
// below L's current one (0: the running function; 1: its caller), as a
// hook sees them. Null for a native function and below the first record.
inline const LuaObjects::Proto* ReadRunningProto(lua_State* L, int callsBack) {
    const LuaObjects::State* state = reinterpret_cast<const LuaObjects::State*>(L);
    const LuaObjects::CallInfo* record = state->ci - callsBack;
    if (record <= state->base_ci) return nullptr;  // the base record holds no function
    const LuaObjects::TValue* value = record->func;
    if (value->tt != LUA_TFUNCTION) return nullptr;
    const LuaObjects::Closure* closure = reinterpret_cast<const LuaObjects::Closure*>(value->value.gc);
    if (closure->c.isC != 0) return nullptr;
    return closure->l.p;
}

// The closure a call event of L enters: the record of a call event always
// holds a function.
inline const LuaObjects::Closure* CalledClosure(lua_State* L) {
    const LuaObjects::State* state = reinterpret_cast<const LuaObjects::State*>(L);
    return reinterpret_cast<const LuaObjects::Closure*>(state->ci->func->value.gc);
}


// The text of a Lua string object, which follows its header.
inline const char* StringText(const void* string) {
    return reinterpret_cast<const char*>(static_cast<const LuaObjects::TString*>(string) + 1);
}

inline RunningFunction DescribeProto(const LuaObjects::Proto& proto) {
    return RunningFunction{proto.source, StringText(proto.source), proto.linedefined,
                           proto.lastlinedefined};
}

inline bool ReadRunningFunction(lua_State* L, int callsBack, RunningFunction& function) {
    const LuaObjects::Proto* proto = ReadRunningProto(L, callsBack);
    if (proto == nullptr) return false;
    function = DescribeProto(*proto);
    return true;
}

}  // namespace Qel
