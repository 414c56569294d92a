// Protected calls that may be made inside a Lua hook. Lua 5.1's luaD_pcall,
// when the call fails, sets the thread's saved instruction pointer from its
// current call record; inside a call hook that record belongs to the
// function being entered, whose pointer is not set yet, and the function
// then runs from nowhere (a memory error in a call hook crashed the VM).
// These keep the pointer the thread had. Everything else is lua_pcall's
// and lua_cpcall's.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

int HookSafePcall(lua_State* L, int argumentCount, int resultCount, int handlerIndex);
int HookSafeCpcall(lua_State* L, lua_CFunction function, void* data);

}  // namespace Qel
