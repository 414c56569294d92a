// Lua work of the console run protected. A Lua error is a longjmp that skips
// C++ destructors, so where the console must call an API function that may
// raise (one that allocates), it runs it through here with plain data; an
// error inside (running out of memory included) then ends only that work.
// Lua code that a command runs for the developer (load, ldb, evaluation) is
// called with lua_pcall from the console's own frame instead, so that its
// backtrace shows no extra level.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// Runs work on L under lua_cpcall, with data as a light userdata at index 1.
// work must keep no C++ object with a destructor alive where it may raise.
// Restores L's stack top. True when it ran through.
bool RunProtected(lua_State* L, lua_CFunction work, void* data);

// Writes the error value on the top of L with "%s\n", a number as Lua writes
// it, or a description of a value that has no text. Allocates nothing, so it
// may run outside protected work.
void PrintLuaError(lua_State* L);

}  // namespace Qel
