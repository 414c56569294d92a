// The sample hook through the VM's shared hooks (vm/vm_threads.h): one
// interrupt slot while a profile runs; the sampler thread requests it, and
// the running thread, whichever coroutine it is, runs the sample at its
// next event and then gets back the hook its debugger wants, or none.
#include "profiler/sample_arming.h"

#include <atomic>

#include "vm/vm_threads.h"

namespace Qel {
namespace Profiler {

namespace {

std::atomic<int> interruptSlot{-1};
SampleCallback sampleCallback = nullptr;

bool TakeSample(lua_State* L, lua_Debug* ar, void*) {
    if (sampleCallback != nullptr) sampleCallback(L, ar);
    return false;  // the event goes on to the debugger's hook
}

}  // namespace

void StartSampleArming(lua_State*, SampleCallback callback) {
    sampleCallback = callback;
    interruptSlot.store(AddInterrupt(TakeSample, nullptr));
}

void StopSampleArming() {
    const int slot = interruptSlot.exchange(-1);
    if (slot >= 0) RemoveInterrupt(slot);
    sampleCallback = nullptr;
}

bool ArmSample() {
    const int slot = interruptSlot.load();
    if (slot < 0) return false;
    RequestInterrupt(slot);
    return true;
}

}  // namespace Profiler
}  // namespace Qel
