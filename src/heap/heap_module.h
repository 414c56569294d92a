// The Lua module "orvane.heap", which scripts reach with require: heap
// snapshots at a level boundary, their summary, the diff with the previous
// one, the path to a value, allocation tracking and marks.
#pragma once

struct lua_State;

namespace Qel::Heap {

// Puts the module into package.preload of L's VM (may raise a Lua memory
// error: call it protected). Leaves the stack as it found it.
void PreloadHeapModule(lua_State* L);

}  // namespace Qel::Heap
