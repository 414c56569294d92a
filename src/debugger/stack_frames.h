// Call levels at a stop, for the console and the listing: the current line
// of a level and the backtrace line.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// The current line of an existing level; -1 for a native function.
int GetCurrentLine(lua_State* L, int level);

// Writes "#<level>  <name or (trunk)> <source>", ":<line>" for file chunks,
// and a newline; false, writing nothing, when the level does not exist.
bool PrintStackFrame(lua_State* L, int level);

}  // namespace Qel
