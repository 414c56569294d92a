// The coverage hook. On a thread that only coverage wants it is installed
// alone; where the debugger has a hook too, the seam chains the two, coverage
// first, so a stop or a step loses no count and coverage's part of the mask
// never takes an event from the debugger.
#include "coverage/coverage_hook.h"

#include "coverage/coverage_recorder.h"
#include "vm/vm_threads.h"

namespace Qel {

namespace {

CCoverageRecorder* hookRecorder = nullptr;

int CoverageMaskFor(lua_State* L) { return hookRecorder != nullptr ? hookRecorder->MaskFor(L) : 0; }

void CoverageHook(lua_State* L, lua_Debug* ar);

const HookObserver kCoverageObserver = {CoverageHook, kCountingMask, CoverageMaskFor};

// Everything but the common events, kept out of the hook.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void OnEventWithMask(lua_State* L, lua_Debug* ar, CCoverageRecorder* recorder) {
    if (ar->event == LUA_HOOKCOUNT) return ServeInterrupts(L, ar);
    if (recorder == nullptr) return SetObserverMask(L, 0);  // left on a thread when coverage stopped
    const int mask = ObserverHookMask(L);
    const int wanted = recorder->OnEvent(L, ar, mask);
    if (wanted != mask) SetObserverMask(L, wanted);
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void OnCountedCall(lua_State* L, lua_Debug* ar, CCoverageRecorder* recorder, CChunkCoverage* chunk) {
    if (ObserverHookMask(L) != kCountingMask || !CCoverageRecorder::CountCall(L, *chunk))
        OnEventWithMask(L, ar, recorder);
}

void CountEvent(lua_State* L, lua_Debug* ar);

// A line event that finds an interrupt pending counts, then serves it: a
// thread that hears line events may miss the count event of its arming
// (ServeInterruptsAtLine). Rare, and out of the hook.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void CountThenServe(lua_State* L, lua_Debug* ar) {
    CountEvent(L, ar);
    ServeInterruptsAtLine(L, ar);
}

// Every call below is the last thing the hook does, so the common events
// need no stack frame of their own.
void CoverageHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE && VmThreadsDetail::IsAnyInterruptPending()) return CountThenServe(L, ar);
    CountEvent(L, ar);
}

void CountEvent(lua_State* L, lua_Debug* ar) {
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

bool StartCountingThreads(lua_State* L, CCoverageRecorder* recorder) {
    hookRecorder = recorder;
    if (SetHookObserver(L, &kCoverageObserver)) return true;
    StopCountingThreads(L);
    return false;
}

void StopCountingThreads(lua_State* L) {
    hookRecorder = nullptr;
    SetHookObserver(L, nullptr);
}

}  // namespace Qel
