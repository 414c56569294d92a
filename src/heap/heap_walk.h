// The walk of a VM's heap: breadth first from the VM's roots over the
// object records, as the collector marks (weak keys and values of weak
// tables are weak edges, strings never are), into a snapshot's nodes and
// edges. It reads the records only: no API call, no allocation in the VM, no
// Lua code; nothing moves and nothing is freed. Call it with Lua stopped
// (between calls into Lua, or from a native function or hook).
#pragma once

struct lua_State;

namespace Qel::Heap {

struct CHeapSnapshot;

// Fills the snapshot's nodes, edges, the synthetic nodes' labels, the
// totals and its address index (for the ids). Breadth-first order makes
// each node's parentEdge the last step of a shortest path from the root.
// False when memory ran out.
bool WalkHeap(lua_State* L, CHeapSnapshot& snapshot);

}  // namespace Qel::Heap
