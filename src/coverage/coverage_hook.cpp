// The coverage hook. A thread that has another hook (the debugger's) keeps
// it: coverage does not take a thread from the debugger.
#include "coverage/coverage_hook.h"

#include "coverage/coverage_recorder.h"

namespace Qel {

namespace {

CCoverageRecorder* hookRecorder = nullptr;

void CoverageHook(lua_State* L, lua_Debug* ar);

void InstallMask(lua_State* L, int mask) {
    const lua_Hook current = lua_gethook(L);
    if (current != nullptr && current != CoverageHook) return;
    lua_sethook(L, mask != 0 ? CoverageHook : nullptr, mask, 0);
}

void CoverageHook(lua_State* L, lua_Debug* ar) {
    CCoverageRecorder* recorder = hookRecorder;
    if (recorder == nullptr) {
        InstallMask(L, 0);  // left on a thread when coverage stopped
        return;
    }
    const int mask = lua_gethookmask(L);
    const int wanted = recorder->OnEvent(L, ar, mask);
    if (wanted != mask) InstallMask(L, wanted);
}

}  // namespace

void SetHookRecorder(CCoverageRecorder* recorder) { hookRecorder = recorder; }

void StartCountingOn(lua_State* L) {
    if (hookRecorder != nullptr) InstallMask(L, hookRecorder->MaskFor(L));
}

void StopCountingOn(lua_State* L) { InstallMask(L, 0); }

}  // namespace Qel
