// The script file loader behind the Lua global OrvaneLoadFile: compiles the
// first file found along package.path's templates, without running it.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// OrvaneLoadFile(name): the compiled chunk, or nil and a message. The name is
// a string or a number; anything else raises "no file name given".
int OrvaneLoadFile(lua_State* L);

// Tries the templates of package.path from left to right ("?" replaced by
// name unchanged, backslashes read as slashes; an empty path tries name
// itself); the first candidate that opens decides. Returns 0, LUA_ERRSYNTAX,
// LUA_ERRMEM or LUA_ERRFILE (nothing opened) and leaves exactly one value
// above the height it found: the chunk when 0, else the message. A
// package.path that is neither string nor number counts as empty. May raise
// a Lua error (null name, package not a table).
int LoadScriptFile(lua_State* L, const char* name);

}  // namespace Qel
