// How the sampler thread asks the thread that runs Lua for one sample: a
// one-shot hook armed from the other thread, which calls back once on the
// Lua thread and gives the thread back the hook it had. The one switch
// between the sampler and the VM's threads.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Profiler {

// Called on the Lua thread at the first event after arming: a count event
// in Lua code, or the return of the native function that was running.
using SampleCallback = void (*)(lua_State* L, lua_Debug* ar);

// Installed on the Lua thread when a profile starts and removed when it
// stops; mainState is the VM's main thread.
void StartSampleArming(lua_State* mainState, SampleCallback callback);
void StopSampleArming();

// From the sampler thread: arms the thread that runs Lua now. False when
// nothing was armed (a sample is still pending, or the thread has a hook
// that one sample must not disturb: a step or a breakpoint watch).
bool ArmSample();

}  // namespace Profiler
}  // namespace Qel
