// What the debugger needs of the host that owns its objects, and nothing
// more: the debugger includes nothing of the host class. The host defines
// these; the log line has a header of its own.
#pragma once

#include "base/log_line.h"

struct lua_State;

namespace Qel {

class CLuaDebugger;

// The current debugger object of L's VM; null before the first one or when
// no host owns L.
CLuaDebugger* GetDebuggerOf(lua_State* L);

// Retires the current debugger object of L's VM and makes a new one for L,
// which it returns; null when no host owns L or no storage could be had.
CLuaDebugger* ReplaceDebuggerOf(lua_State* L);

}  // namespace Qel
