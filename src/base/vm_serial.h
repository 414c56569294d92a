// A serial number that names one Lua VM for the life of the process. Process-
// wide records that outlive a host (ticks, native registrations) use it to
// tell the current VM from a closed one, whose memory a new VM may reuse.
#pragma once

struct lua_State;

namespace Qel {

// The serial of L's VM, giving the VM the next unused serial first if it has
// none (which may raise a Lua memory error). Never 0. Leaves the stack as it
// found it.
unsigned int AssignVmSerial(lua_State* L);

// The serial of L's VM, or 0 when it has none yet. Allocates nothing and
// raises nothing; leaves the stack as it found it.
unsigned int FindVmSerial(lua_State* L);

}  // namespace Qel
