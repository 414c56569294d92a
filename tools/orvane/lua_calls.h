// Small Lua calls that the runner's pieces share: a global read that no
// metatable can turn into an error, and lua's traceback of an error message.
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

}  // namespace OrvaneRunner
