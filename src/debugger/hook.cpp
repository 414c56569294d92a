// Where a running script stops: the steps, continue, the breakpoint hit
// test and the hook's decision. The stop itself hands over to the stop
// handler (the console unless a front end set another).
#include <new>

#include "debugger/debugger.h"
#include "debugger/debugger_host.h"

namespace Qel {

namespace {

// Where the breakpoint filter keeps the strings it knows, in the registry.
const char* const kFilterPinsKey = "Orvane.Debugger.FilterStrings";

// Everything but the first test: the VM's current object through the host.
// Kept out of LuaHook, so that the first test runs before any frame is set
// up and the rest is a tail call.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ForwardToCurrentObject(lua_State* L, lua_Debug* ar) {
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

// Running to breakpoints, nearly every event passes at the first test: one
// pointer read and a few compares, no call.
void LuaHook(lua_State* L, lua_Debug* ar) {
    const CLuaDebugger* newest = CLuaDebugger::Newest();
    if (newest != nullptr && newest->LetsPass(L, ar)) return;
    ForwardToCurrentObject(L, ar);
}

void CLuaDebugger::InstallStepHook(lua_State* L, int mask) {
    lua_sethook(L, LuaHook, mask, 0);
}

// The steps are the engine's; adb()'s step out reports its stop as the
// break-in.
void CLuaDebugger::StepIn() {
    stepEngine.StepIn();
    breakingIn = false;
}

void CLuaDebugger::StepOver() {
    stepEngine.StepOver();
    breakingIn = false;
}

void CLuaDebugger::StepOut() {
    stepEngine.StepOut();
    breakingIn = false;
}

// With no step armed only line events of luaState can stop, so the hook
// hears of calls and watches the lines of the functions the breakpoint
// filter names (the line mask alone where the filter cannot be used).
// Other threads' events only mark them ignored. A step still armed (a stop
// made while following a coroutine leaves one) keeps the full mask.
void CLuaDebugger::Continue() {
    if (!HasBreakPoints()) return;
    lua_State* const luaState = GetLuaState();
    if (stepEngine.IsArmed()) {
        lua_sethook(luaState, LuaHook, kFullHookMask, 0);
        return;
    }
    filter.Watch(filter.Open(luaState, kFilterPinsKey) ? &breakPoints : nullptr);
    lua_sethook(luaState, LuaHook, filter.IsReady() ? filter.MaskFor(luaState) : kLineHookMask, 0);
}

// The order of work keeps the common case cheap: a line event carries its
// line already, most lines hold no breakpoint of any file, and the source is
// asked for only on a line that does.
bool CLuaDebugger::IsBreakPointHit(lua_State* L, lua_Debug* ar) {
    if (breakPoints.IsEmpty()) return false;
    if (ar->event != LUA_HOOKLINE) lua_getinfo(L, "l", ar);
    const unsigned int line = static_cast<unsigned int>(ar->currentline);
    return breakPoints.HasLine(line) && IsHitOnBreakPointLine(L, ar, line);
}

bool CLuaDebugger::IsHitOnBreakPointLine(lua_State* L, lua_Debug* ar, unsigned int line) {
    lua_getinfo(L, "S", ar);
    return breakPoints.Contains(ar->source, line);
}

// The hit test is made only where its answer decides something; it has no
// other effect, so the result is the same as testing every event first.
void CLuaDebugger::OnHook(lua_State* L, lua_Debug* ar) {
    if (L != GetLuaState()) {
        OnOtherThreadEvent(L, ar);
    } else if (stepEngine.IsArmed()) {
        OnSteppingEvent(L, ar);
    } else if (ar->event == LUA_HOOKLINE) {
        if (IsBreakPointHit(L, ar)) Stop(L, StopReason::kBreakPoint);
    } else if (ar->event == LUA_HOOKCALL && filter.IsReady()) {
        lua_sethook(L, LuaHook, filter.MaskAfterCall(L), 0);
    } else if (ar->event == LUA_HOOKRET && filter.IsReady()) {
        lua_sethook(L, LuaHook, filter.MaskAfterReturn(L), 0);
    }
}

// Most events of a step run on: the stop is tested here, before any call.
void CLuaDebugger::OnSteppingEvent(lua_State* L, lua_Debug* ar) {
    const StepVerdict verdict = stepEngine.OnEvent(L, ar);
    if (verdict != StepVerdict::kRunOn) StopFor(L, verdict);
}

// A thread the engine follows runs on with the engine's step in, which is
// no longer adb()'s.
void CLuaDebugger::OnOtherThreadEvent(lua_State* L, lua_Debug* ar) {
    const StepVerdict verdict = stepEngine.OnEvent(L, ar);
    if (GetLuaState() == L) breakingIn = false;
    if (verdict != StepVerdict::kRunOn) StopFor(L, verdict);
}

void CLuaDebugger::StopFor(lua_State* L, StepVerdict verdict) {
    if (verdict == StepVerdict::kStepDone) {
        Stop(L, StopReason::kStep);
    } else if (verdict == StepVerdict::kBreakPoint) {
        Stop(L, StopReason::kBreakPoint);
    }
}

// Nothing may touch the object after EnterStop: a retired object is gone
// when its last stop returns.
void CLuaDebugger::Stop(lua_State* L, StopReason reason) {
    if (reason == StopReason::kStep && breakingIn) reason = StopReason::kBreakIn;
    breakingIn = false;
    lua_sethook(L, LuaHook, 0, 0);
    EnterStop(reason);
}

}  // namespace Qel
