// Lua's load, rebuilt so that an error of its reader never meets the
// library's message handler: load catches that error and returns it, so the
// handler, the observer, the console and the dump must not see it.
#pragma once

struct lua_State;

namespace Qel {

// Replaces the global load with one that runs the reader in a protected call
// of its own (no message handler) and otherwise behaves as Lua 5.1's: the
// same arguments, messages and results. Lua 5.1's own calls the reader under
// whatever handler encloses the call to load. Leaves the stack as it found
// it; raises only for memory.
void InstallHandlerFreeLoad(lua_State* L);

}  // namespace Qel
