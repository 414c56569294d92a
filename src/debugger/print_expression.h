// The print command's value display, for the console and other front ends.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// Shows the value on the top of L's stack through DebugPrint, indexed by
// the count path segments at stack indices first .. first + count - 1 (a
// segment starting with a digit is a number key). Pops the value. Raises
// what DebugPrint raises (a path through a non-table, no DebugPrint) and
// memory errors: call it inside protected work, which drops them silently.
void PrintValue(lua_State* L, int first, int count);

}  // namespace Qel
