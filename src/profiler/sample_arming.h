// How the sampler thread asks the thread that runs Lua for one sample: a
// one-shot interrupt of the VM's shared hooks, which calls back once on the
// Lua thread, in the coroutine that runs, and gives the thread back the hook
// its debugger wants. The one switch between the sampler and the VM's threads.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Profiler {

// Called on the Lua thread at the first hook event after arming, at most
// one instruction later: in Lua code, or after the native function that was
// running returned (or where it called back into Lua).
using SampleCallback = void (*)(lua_State* L, lua_Debug* ar);

// Installed on the Lua thread when a profile starts and removed when it
// stops; mainState is the VM's main thread.
void StartSampleArming(lua_State* mainState, SampleCallback callback);
void StopSampleArming();

// From the sampler thread: arms the thread that runs Lua now. Requests made
// before the sample runs are served by one sample. False when no profile
// runs.
bool ArmSample();

}  // namespace Profiler
}  // namespace Qel
