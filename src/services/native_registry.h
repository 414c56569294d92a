// The native function registry: binds native functions of the utility
// library as Lua functions (globals or fields of global tables), refuses a
// second registration of a key within one Lua VM, and adapts the calls.
// Argument readers and result writers exist only for the native types in
// use; another type is one more GetLuaArg specialization or PushLuaResult
// overload.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// Reads the native argument of type T from the stack at index, or raises a
// Lua error in the calling script.
template <typename T>
T GetLuaArg(lua_State* L, int index);

// A string or a number, which lua_tolstring converts to its text in place;
// the text is valid while the value stays on the stack. Anything else raises
// Texts::kArgumentNotString, prefixed with the caller's position.
template <>
const char* GetLuaArg<const char*>(lua_State* L, int index);

// An unsigned 32-bit result, as a Lua number from 0 to 4294967295.
void PushLuaResult(lua_State* L, unsigned int value);

// Calls fn with its argument read from firstIndex and pushes its result.
// Returns the number of Lua results, 1.
template <typename Result, typename Argument>
int CallNativeFunction(Result (*fn)(Argument), lua_State* L, int firstIndex) {
    const Argument argument = GetLuaArg<Argument>(L, firstIndex);
    PushLuaResult(L, fn(argument));
    return 1;
}

// The Lua function of one bound native: the native and the first argument's
// index are fixed here, not kept in upvalues.
template <auto Native>
int BoundNativeFunction(lua_State* L) {
    return CallNativeFunction(Native, L, 1);
}

// The work of RegisterLuaFunction for the bound function bound.
bool RegisterBoundFunction(lua_State* L, lua_CFunction bound, const char* functionName,
                           const char* tableName);

// Installs Native as global functionName, or, with a non-empty tableName, as
// field functionName of global table tableName (made, or put in place of a
// non-table value, when needed; an existing table keeps its other fields).
// The key is "tableName.functionName", or functionName alone; it is kept per
// Lua VM, so a new host after a released one registers its bindings again.
// A key registered a second time within one VM prints the key followed by
// "Register Again!!!!!!" on standard error and changes nothing. With a
// table, the stack is emptied afterwards (callers call it with an empty
// stack); otherwise it is left as it was. A null functionName does nothing.
// Returns whether the function was installed: false for the refusals above,
// and when memory ran out for the key's record (the Lua calls raise Lua's
// memory error).
template <auto Native>
bool RegisterLuaFunction(lua_State* L, const char* functionName, const char* tableName) {
    return RegisterBoundFunction(L, BoundNativeFunction<Native>, functionName, tableName);
}

// The host's bindings: EngineExport.utf8strlen. False when one was not
// installed.
bool RegisterEngineExports(lua_State* L);

}  // namespace Qel
