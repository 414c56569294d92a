// Where a running script stops: the steps, continue, the breakpoint hit
// test and the hook's decision, for every thread of the VM. The hook is
// shared through vm/vm_threads.h (the console is its owner while it
// watches); the stop itself hands over to the stop handler (the console
// unless a front end set another).
#include <climits>
#include <new>

#include "debugger/debugger.h"
#include "debugger/debugger_host.h"
#include "vm/vm_threads.h"

namespace Qel {

namespace {

// Where the breakpoint filter keeps the strings it knows, in the registry.
const char* const kFilterPinsKey = "Orvane.Debugger.FilterStrings";

int ConsoleMaskFor(lua_State* L, void*) {
    CLuaDebugger* debugger = CLuaDebugger::Newest();
    return debugger != nullptr ? debugger->HookMaskFor(L) : 0;
}

void ConsoleSwitch(lua_State* from, lua_State* to, bool entering, void*) {
    if (CLuaDebugger* debugger = CLuaDebugger::Newest()) debugger->OnThreadSwitch(from, to, entering);
}

const HookOwner kConsoleOwner = {LuaHook, ConsoleMaskFor, ConsoleSwitch, nullptr};

// Everything but the first test: the VM's current object through the host.
// Kept out of LuaHook, so that the first test runs before any frame is set
// up and the rest is a tail call.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ForwardToCurrentObject(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) {
        ServeInterrupts(L, ar);
        return;
    }
    // A hook installed by an earlier, since replaced object reaches the
    // current one.
    CLuaDebugger* debugger = GetDebuggerOf(L);
    if (debugger == nullptr) return;
    try {
        debugger->OnHook(L, ar);
    } catch (const std::bad_alloc&) {
        // A log line that could not be built; nothing may leave the hook.
    }
}

}  // namespace

// Running to breakpoints, nearly every event is a call that passes at the
// first test: a few loads and compares, no call.
void LuaHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCALL) {
        const CBreakPointFilter* filter = CLuaDebugger::CallFilter();
        if (filter != nullptr && filter->PassesReadyCall(L)) return;
    } else {
        const CLuaDebugger* newest = CLuaDebugger::Newest();
        if (newest != nullptr && newest->LetsPass(L, ar)) return;
    }
    ForwardToCurrentObject(L, ar);
}

const CBreakPointFilter* CLuaDebugger::callFilter = nullptr;

void CLuaDebugger::RenewCallFilter() {
    const bool passes = newest == this && !retired && !stepEngine.IsArmed() && HasBreakPoints() &&
                        filter.IsReady();
    if (passes) {
        callFilter = &filter;
    } else if (callFilter == &filter) {
        callFilter = nullptr;
    }
}

void CLuaDebugger::InstallStepHook(lua_State* L, int mask) { SetThreadHook(L, LuaHook, mask); }

// No current object: nothing is told of resumes any more; hooks left on
// threads find no object and remove nothing (the next owner's refresh does).
void CLuaDebugger::LetGoOfHooks() { RemoveHookOwner(&kConsoleOwner); }

void CLuaDebugger::WatchThreads() {
    if (HasBreakPoints()) filter.Watch(filter.Open(GetLuaState(), kFilterPinsKey) ? &breakPoints : nullptr);
    RenewCallFilter();
    AddHookOwner(&kConsoleOwner);
    if (!RefreshThreadHooks(GetLuaState())) SetThreadHook(GetLuaState(), LuaHook, HookMaskFor(GetLuaState()));
}

// The steps are the engine's; adb()'s step out reports its stop as the
// break-in.
void CLuaDebugger::StepIn() {
    if (retired) return;
    stepEngine.StepIn();
    breakingIn = false;
    WatchThreads();
}

void CLuaDebugger::StepOver() {
    if (retired) return;
    stepEngine.StepOver();
    breakingIn = false;
    WatchThreads();
}

void CLuaDebugger::StepOut() {
    if (retired) return;
    stepEngine.StepOut();
    breakingIn = false;
    WatchThreads();
}

// With no step armed only line events can stop, so every thread hears of
// calls and watches the lines of the functions the breakpoint filter names
// (the line mask alone where the filter cannot be used). Without
// breakpoints the console lets go of the hooks.
void CLuaDebugger::Continue() {
    if (retired) return;
    stepEngine.Disarm();
    if (HasBreakPoints()) {
        WatchThreads();
        return;
    }
    RenewCallFilter();
    RemoveHookOwner(&kConsoleOwner);
    if (!RefreshThreadHooks(GetLuaState())) SetThreadHook(GetLuaState(), LuaHook, 0);
}

int CLuaDebugger::HookMaskFor(lua_State* L) {
    if (stepEngine.IsArmed()) {
        if (L == GetLuaState()) return stepEngine.MaskFor(L);
        if (stepEngine.GetTargetDepth() == INT_MAX) return kFullHookMask;
    }
    if (!HasBreakPoints()) return 0;
    return filter.IsReady() ? filter.MaskFor(L) : kLineHookMask;
}

// The thread about to run takes its mask (a coroutine inherits its maker's
// hook, which may be another thread's); a thread the step left takes the
// mask of a thread that is not stepped.
void CLuaDebugger::OnThreadSwitch(lua_State* from, lua_State* to, bool entering) {
    if (stepEngine.OnSwitch(from, to, entering)) {
        breakingIn = false;
        SetThreadHook(from, LuaHook, HookMaskFor(from));
    }
    SetThreadHook(to, LuaHook, HookMaskFor(to));
}

// The order of work keeps the common case cheap: a line event carries its
// line already, most lines hold no breakpoint of any file, and the source is
// asked for only on a line that does.
bool CLuaDebugger::IsLineOnBreakPoint(lua_State* L, lua_Debug* ar) {
    if (breakPoints.IsEmpty()) return false;
    const unsigned int line = static_cast<unsigned int>(ar->currentline);
    return breakPoints.HasLine(line) && IsHitOnBreakPointLine(L, ar, line);
}

bool CLuaDebugger::IsHitOnBreakPointLine(lua_State* L, lua_Debug* ar, unsigned int line) {
    lua_getinfo(L, "S", ar);
    return breakPoints.Contains(ar->source, line);
}

// A breakpoint stops at its line in any thread; the rest is the step's
// (when one is armed) and the filter's. Nothing touches the object after a
// stop: code the stop ran may have replaced it, and it is gone.
void CLuaDebugger::OnHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE && IsLineOnBreakPoint(L, ar)) {
        StopAtBreakPoint(L);
        return;
    }
    if (stepEngine.IsArmed()) {
        if (OnStepEvent(L, ar)) return;
        if (L == GetLuaState()) return;  // the stepped thread has the engine's masks
    }
    KeepFilterMask(L, ar);
}

// Most events of a step run on: the stop is tested here, before any call.
// A thread the engine follows runs on with the engine's step in, which is
// no longer adb()'s. True when the script stopped.
bool CLuaDebugger::OnStepEvent(lua_State* L, lua_Debug* ar) {
    const bool stepped = L == GetLuaState();
    const StepVerdict verdict = stepEngine.OnEvent(L, ar);
    if (!stepped && GetLuaState() == L) breakingIn = false;
    if (verdict == StepVerdict::kRunOn) return false;
    StopFor(L, verdict);
    return true;
}

// A thread running to breakpoints: its calls and returns open and close
// the line watch.
void CLuaDebugger::KeepFilterMask(lua_State* L, lua_Debug* ar) {
    if (!filter.IsReady() || !HasBreakPoints()) return;
    if (ar->event == LUA_HOOKCALL) {
        SetThreadHook(L, LuaHook, filter.MaskAfterCall(L));
    } else if (ar->event == LUA_HOOKRET) {
        SetThreadHook(L, LuaHook, filter.MaskAfterReturn(L));
    }
}

// The thread that runs the line becomes the debugged one. One that cannot
// be anchored (memory) runs on.
void CLuaDebugger::StopAtBreakPoint(lua_State* L) {
    if (L != GetLuaState() && !stepEngine.Anchor(L)) return;
    stepEngine.Disarm();
    Stop(L, StopReason::kBreakPoint);
}

void CLuaDebugger::StopFor(lua_State* L, StepVerdict verdict) {
    if (verdict == StepVerdict::kStepDone) {
        Stop(L, StopReason::kStep);
    } else if (verdict == StepVerdict::kBreakPoint) {
        Stop(L, StopReason::kBreakPoint);
    }
}

// Nothing may touch the object after EnterStop: a retired object is gone
// when its last stop returns. Console code that replaced it (adb() in print,
// load or ldb) armed the new object's step while the hook was off: the
// thread takes the mask the new object wants now.
void CLuaDebugger::Stop(lua_State* L, StopReason reason) {
    if (reason == StopReason::kStep && breakingIn) reason = StopReason::kBreakIn;
    breakingIn = false;
    RenewCallFilter();  // the step that ended is disarmed
    SetThreadHook(L, LuaHook, 0);
    const CLuaDebugger* const stopping = this;
    EnterStop(reason);
    CLuaDebugger* current = Newest();
    if (current != nullptr && current != stopping) SetThreadHook(L, LuaHook, current->HookMaskFor(L));
}

}  // namespace Qel
