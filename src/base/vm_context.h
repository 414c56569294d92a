// What tick firing needs of the host, without the host class: the current VM
// with the values kept for it and the library's protected call, which the
// host passes on from the report. The host defines CurrentVm; it cannot be
// an installed function, since it builds the host when there is none.
#pragma once

struct lua_State;

namespace Qel {

// Set by the host's construction and fixed for the host's life.
struct VmContext {
    lua_State* luaState;  // the VM's main state
    unsigned int vmSerial;  // see base/vm_serial.h
    int errorHandlerRef;    // registry slot of the VM's LuaErrorHandler closure
    // PushErrorHandler and CallProtected of report/protected_call.h.
    int (*pushErrorHandler)(lua_State* L, int errorHandlerRef) noexcept;
    int (*callProtected)(lua_State* L, int handlerIndex, int argumentCount) noexcept;
};

// The VM of the process's host, building the host first when there is none
// (as GetOrvaneSingleton does); luaState is null when no host can be built.
VmContext CurrentVm();

// The serial of the host's VM (base/vm_serial.h) when L is one of its
// threads; 0 when there is no host or L belongs to another VM. Taken from
// the host, not from the registry, which scripts can write. Builds nothing.
unsigned int HostVmSerial(lua_State* L);

}  // namespace Qel
