// Stack inspection helpers shared by the console and the listing: the
// current line of a level, the backtrace line, and value printing through
// DebugPrint.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "orvane/common/alloc_policy.h"

namespace Qel {

using PathSegments = std::vector<std::string, STLAllocator<std::string, CategorisedAllocPolicy<0>>>;

// The current line of an existing level; -1 for a native function.
int GetCurrentLine(lua_State* L, int level);

// Writes "#<level>  <name or (trunk)> <source>", ":<line>" for file chunks,
// and a newline; false, writing nothing, when the level does not exist.
bool PrintStackFrame(lua_State* L, int level);

// Shows the value on the top of L's stack, indexed by each segment in turn
// (a segment starting with a digit is a number key), through DebugPrint.
// Pops the value; errors are discarded without output.
void PrintValue(lua_State* L, const PathSegments& path);

}  // namespace Qel
