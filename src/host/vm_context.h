// What the other subsystems need of the host, without the host class: the
// current VM with the values kept for it, and the debug mode of a VM.
#pragma once

struct lua_State;

namespace Qel {

// Set by the host's construction and fixed for the host's life.
struct VmContext {
    lua_State* luaState;  // the VM's main state
    unsigned int vmSerial;  // see host/vm_serial.h
    int errorHandlerRef;    // registry slot of the VM's LuaErrorHandler closure
};

// The VM of the process's host, building the host first when there is none
// (as GetOrvaneSingleton does); luaState is null when no host can be built.
VmContext CurrentVm();

// The debug mode of the host of L's VM; true for a VM that no host built
// (such a VM has no report to write).
bool IsDebugModeOn(lua_State* L);

}  // namespace Qel
