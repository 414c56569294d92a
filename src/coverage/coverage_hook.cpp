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

// Everything but the common events, kept out of the hook.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void OnEventWithMask(lua_State* L, lua_Debug* ar, CCoverageRecorder* recorder) {
    if (recorder == nullptr) {
        InstallMask(L, 0);  // left on a thread when coverage stopped
        return;
    }
    const int mask = lua_gethookmask(L);
    const int wanted = recorder->OnEvent(L, ar, mask);
    if (wanted != mask) InstallMask(L, wanted);
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void OnCountedCall(lua_State* L, lua_Debug* ar, CCoverageRecorder* recorder, CChunkCoverage* chunk) {
    if (!CCoverageRecorder::CountCall(L, *chunk)) OnEventWithMask(L, ar, recorder);
}

// Every call below is the last thing the hook does, so the common events
// need no stack frame of their own.
void CoverageHook(lua_State* L, lua_Debug* ar) {
    CCoverageRecorder* recorder = hookRecorder;
    if (recorder == nullptr) return OnEventWithMask(L, ar, recorder);
    CChunkCoverage* calledChunk = nullptr;
    switch (recorder->HandlingOf(L, ar, calledChunk)) {
        case CCoverageRecorder::Handling::kDone: return;
        case CCoverageRecorder::Handling::kCountedCall:
            return OnCountedCall(L, ar, recorder, calledChunk);
        default: return OnEventWithMask(L, ar, recorder);
    }
}

}  // namespace

void SetHookRecorder(CCoverageRecorder* recorder) { hookRecorder = recorder; }

void StartCountingOn(lua_State* L) {
    if (hookRecorder != nullptr) InstallMask(L, hookRecorder->MaskFor(L));
}

void StopCountingOn(lua_State* L) { InstallMask(L, 0); }

}  // namespace Qel
