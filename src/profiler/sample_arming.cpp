// The one-shot sample hook. Arming stores the hook with lua_sethook from
// the sampler thread, which Lua allows from another thread or a signal: the
// hook fields are plain stores that the VM reads at its next instruction.
// A thread with a hook of its own is not armed, so nothing of it is lost.
#include "profiler/sample_arming.h"

#include <atomic>

namespace Qel {
namespace Profiler {

namespace {

std::atomic<lua_State*> armedState{nullptr};
std::atomic<bool> pending{false};
std::atomic<SampleCallback> sampleCallback{nullptr};

// Takes the sample and removes itself: the thread had no hook before.
void OneShotHook(lua_State* L, lua_Debug* ar) {
    lua_sethook(L, nullptr, 0, 0);
    const SampleCallback callback = sampleCallback.load();
    if (callback != nullptr) callback(L, ar);
    pending.store(false);
}

}  // namespace

void StartSampleArming(lua_State* mainState, SampleCallback callback) {
    sampleCallback.store(callback);
    armedState.store(mainState);
    pending.store(false);
}

void StopSampleArming() {
    armedState.store(nullptr);
    sampleCallback.store(nullptr);
}

bool ArmSample() {
    lua_State* L = armedState.load();
    if (L == nullptr || pending.load()) return false;
    if (lua_gethook(L) != nullptr) return false;
    pending.store(true);
    lua_sethook(L, OneShotHook, LUA_MASKCOUNT | LUA_MASKRET, 1);
    return true;
}

}  // namespace Profiler
}  // namespace Qel
