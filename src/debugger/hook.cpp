// Where a running script stops: the steps, continue, the breakpoint hit
// test and the hook's decision. The stop itself hands over to the stop
// handler (the console unless a front end set another).
#include <climits>
#include <new>
#include <string>

#include "debugger/debugger.h"
#include "debugger/debugger_host.h"

namespace Qel {

namespace {

const char* const kInvalidEvent = "Invalid event in lua hook function";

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

bool IsTailCallLevel(const lua_Debug& record) {
    // lua_getstack marks the level of a call lost to a tail call with no
    // call record of its own (ldebug.c); getinfo would say what == "tail".
    return record.i_ci == 0;
}

}  // namespace

// Running to breakpoints, nearly every event passes at the first test: one
// pointer read and a few compares, no call.
void LuaHook(lua_State* L, lua_Debug* ar) {
    const CLuaDebugger* newest = CLuaDebugger::Newest();
    if (newest != nullptr && newest->LetsPass(L, ar)) return;
    ForwardToCurrentObject(L, ar);
}

int GetStackDepth(lua_State* L) {
    lua_Debug record;
    int levels = 0;
    for (int level = 0; lua_getstack(L, level, &record) != 0; ++level)
        if (!IsTailCallLevel(record)) ++levels;
    return levels;
}

void CLuaDebugger::StepIn() {
    lua_sethook(luaState, LuaHook, kFullHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = INT_MAX;
    breakingIn = false;
}

void CLuaDebugger::StepOver() {
    lua_sethook(luaState, LuaHook, kFullHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = depth;
    breakingIn = false;
}

void CLuaDebugger::StepOut() {
    lua_sethook(luaState, LuaHook, HasBreakPoints() ? kFullHookMask : kLightHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = depth - 1;
    breakingIn = false;
}

// With no step armed, call and return events change nothing on luaState and
// only mark other threads as ignored, which their first line event does as
// well (OnOtherThreadEvent): the line mask alone stops at the same places.
// A step still armed (a stop made while following a coroutine leaves one)
// keeps the full mask.
void CLuaDebugger::Continue() {
    if (!HasBreakPoints()) return;
    if (targetDepth != -1) {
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
    if (L != luaState) {
        OnOtherThreadEvent(L, ar);
    } else if (targetDepth != -1) {
        OnSteppingEvent(L, ar);
    } else if (ar->event == LUA_HOOKLINE) {
        if (IsBreakPointHit(L, ar)) Stop(L, StopReason::kBreakPoint);
    } else if (ar->event == LUA_HOOKCALL && filter.IsReady()) {
        lua_sethook(L, LuaHook, filter.MaskAfterCall(L), 0);
    } else if (ar->event == LUA_HOOKRET && filter.IsReady()) {
        lua_sethook(L, LuaHook, filter.MaskAfterReturn(L), 0);
    }
}

void CLuaDebugger::OnSteppingEvent(lua_State* L, lua_Debug* ar) {
    switch (ar->event) {
        case LUA_HOOKCALL:
            depth = GetStackDepth(luaState);
            if (targetDepth < depth)
                lua_sethook(L, LuaHook, HasBreakPoints() ? kFullHookMask : kLightHookMask, 0);
            return;
        case LUA_HOOKRET:
            ignoreOtherThreads = false;
            depth = GetStackDepth(luaState) - 1;  // the returning function is still there
            if (targetDepth >= depth) lua_sethook(L, LuaHook, kFullHookMask, 0);
            return;
        case LUA_HOOKLINE:
            if (targetDepth >= 0 && targetDepth < depth && !IsBreakPointHit(L, ar)) return;
            break;
        case LUA_HOOKTAILRET:
            // Seen at the level of the returning function, which is still
            // there: a return from deeper than the target goes on to the
            // caller's next line (the return event has armed it).
            if (targetDepth >= 0 && targetDepth < GetStackDepth(luaState) &&
                !IsBreakPointHit(L, ar))
                return;
            break;
        default:
            LogLine(kInvalidEvent);
            return;
    }
    const bool hit = IsBreakPointHit(L, ar);
    targetDepth = -1;
    depth = -1;
    Stop(L, hit ? StopReason::kBreakPoint : StopReason::kStep);
}

// A thread whose hook has no call or return events (it inherited the line
// mask of continue) shows only lines: its first line event stands for the
// resume that started it. luaState suspended or ended means that resume was
// a return into the thread that resumed it; otherwise the thread was
// resumed from luaState, as by a call.
void CLuaDebugger::OnOtherThreadEvent(lua_State* L, lua_Debug* ar) {
    if (ignoreOtherThreads) return;
    int event = ar->event;
    if (event == LUA_HOOKLINE && (lua_gethookmask(L) & LUA_MASKCALL) == 0) {
        const bool luaStateStopped = lua_status(luaState) != 0 || GetStackDepth(luaState) == 0;
        event = luaStateStopped ? LUA_HOOKRET : LUA_HOOKCALL;
    }
    if (event != LUA_HOOKCALL && event != LUA_HOOKRET) {
        LogLine("Invalid hook event " + std::to_string(ar->event) + " when switching coroutine.");
        return;
    }
    if (!FollowsOtherThread(event) || !Follow(L)) {
        ignoreOtherThreads = true;  // it runs on until luaState returns from a function
        return;
    }
    StepIn();  // execution goes on in the other thread
    if (ar->event == LUA_HOOKLINE) {
        OnSteppingEvent(L, ar);  // the line after the resume, as stepping in sees it
    } else if (IsBreakPointHit(L, ar)) {
        Stop(L, StopReason::kBreakPoint);
    }
}

// A call of another thread is followed only when stepping in. A return is
// followed when stepping in, and during a step over or out once luaState has
// yielded or ended, so that the step goes on in the thread that resumed it.
// Not followed are returns while luaState itself is running, which come from
// a coroutine it resumed going on after a yield (it runs without stopping
// during a step over or out, as it does when resumed for the first time),
// and any return with no step armed (after continue only breakpoints in
// luaState stop). luaState is anchored, so reading it is safe even when the
// script dropped every reference to it.
bool CLuaDebugger::FollowsOtherThread(int event) const {
    if (targetDepth > depth) return true;
    if (event == LUA_HOOKCALL || targetDepth == -1) return false;
    const bool suspendedOrEnded = lua_status(luaState) != 0 || GetStackDepth(luaState) == 0;
    return suspendedOrEnded;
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
