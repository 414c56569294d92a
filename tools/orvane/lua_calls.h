// Small Lua calls that the runner's pieces share: a global read that no
// metatable can turn into an error, lua's traceback of an error message, and
// the C function that lua's runs sit on.
#pragma once

struct lua_State;

namespace OrvaneRunner {

// Pushes the global name, read raw, so that a metatable on the globals (a
// strict mode) cannot raise an error outside a protected call.
void PushRawGlobal(lua_State* L, const char* name);

// Pushes debug.traceback(the value at index 1, level), or a copy of that
// value when the debug library has no traceback (a script may remove it).
// For message handlers: it calls Lua unprotected.
void PushTraceback(lua_State* L, int level);

// A lua_CFunction that calls its first argument with the others and returns
// all its results. lua runs every chunk from a C function of its own, so its
// tracebacks end in a "[C]: ?" line; a run made through this one ends alike.
int CallThroughCFunction(lua_State* L);

}  // namespace OrvaneRunner
