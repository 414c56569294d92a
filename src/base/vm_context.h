// What tick firing needs of the host, without the host class: the current VM
// with the values kept for it. The host defines CurrentVm; it cannot be an
// installed function, since it builds the host when there is none.
#pragma once

struct lua_State;

namespace Qel {

// Set by the host's construction and fixed for the host's life.
struct VmContext {
    lua_State* luaState;  // the VM's main state
    unsigned int vmSerial;  // see base/vm_serial.h
    int errorHandlerRef;    // registry slot of the VM's LuaErrorHandler closure
};

// The VM of the process's host, building the host first when there is none
// (as GetOrvaneSingleton does); luaState is null when no host can be built.
VmContext CurrentVm();

}  // namespace Qel
