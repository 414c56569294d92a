// Where a running script stops: the three steps, the breakpoint hit test and
// the hook's decision. The stop itself hands over to the console.
#include <climits>
#include <new>
#include <string>

#include "debugger/debugger.h"
#include "host/orvane.h"

namespace Qel {

namespace {

const char* const kInvalidEvent = "Invalid event in lua hook function";

}  // namespace

void LuaHook(lua_State* L, lua_Debug* ar) {
    COrvane* host = GetHostFromState(L);
    if (host == nullptr) return;
    // A hook installed by an earlier, since replaced object reaches the
    // current one.
    CLuaDebugger* debugger = host->GetDebugger();
    if (debugger == nullptr) return;
    try {
        debugger->OnHook(L, ar);
    } catch (const std::bad_alloc&) {
        // A log line that could not be built; nothing may leave the hook.
    }
}

int GetStackDepth(lua_State* L) {
    lua_Debug record;
    int levels = 0;
    while (lua_getstack(L, levels, &record) != 0) ++levels;
    return levels;
}

void CLuaDebugger::StepIn() {
    lua_sethook(luaState, LuaHook, kFullHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = INT_MAX;
}

void CLuaDebugger::StepOver() {
    lua_sethook(luaState, LuaHook, kFullHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = depth;
}

void CLuaDebugger::StepOut() {
    lua_sethook(luaState, LuaHook, HasBreakPoints() ? kFullHookMask : kLightHookMask, 0);
    depth = GetStackDepth(luaState);
    targetDepth = depth - 1;
}

// Only a line that holds a breakpoint of some file gets as far as here (see
// IsBreakPointHit): the source is asked for now.
bool CLuaDebugger::IsHitOnBreakPointLine(lua_State* L, lua_Debug* ar, unsigned int line) {
    lua_getinfo(L, "S", ar);
    return breakPoints.Contains(ar->source, line);
}

void CLuaDebugger::OnHookSlowly(lua_State* L, lua_Debug* ar) {
    if (L != luaState) {
        OnOtherThreadEvent(L, ar);
    } else if (targetDepth != -1) {
        OnSteppingEvent(L, ar);
    } else {
        Stop(L);  // a line event on a breakpoint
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
        case LUA_HOOKTAILRET:
            if (targetDepth >= 0 && targetDepth < depth && !IsBreakPointHit(L, ar)) return;
            targetDepth = -1;
            depth = -1;
            Stop(L);
            return;
        default:
            LogLine(kInvalidEvent);
            return;
    }
}

void CLuaDebugger::OnOtherThreadEvent(lua_State* L, lua_Debug* ar) {
    if (ignoreOtherThreads) return;
    if (ar->event != LUA_HOOKCALL && ar->event != LUA_HOOKRET) {
        LogLine("Invalid hook event " + std::to_string(ar->event) + " when switching coroutine.");
        return;
    }
    if (!FollowsOtherThread(ar->event)) {
        ignoreOtherThreads = true;  // it runs on until luaState returns from a function
        return;
    }
    luaState = L;  // follow execution into the other thread
    StepIn();
    if (IsBreakPointHit(L, ar)) Stop(L);
}

// A call of another thread is followed only when stepping in. A return is
// followed when stepping in, and during a step over or out once luaState has
// yielded or ended, so that the step goes on in the thread that resumed it.
// Not followed are returns while luaState itself is running, which come from
// a coroutine it resumed going on after a yield (it runs without stopping
// during a step over or out, as it does when resumed for the first time),
// and any return with no step armed (after continue only breakpoints in
// luaState stop).
bool CLuaDebugger::FollowsOtherThread(int event) const {
    if (targetDepth > depth) return true;
    if (event == LUA_HOOKCALL || targetDepth == -1) return false;
    const bool suspendedOrEnded = lua_status(luaState) != 0 || GetStackDepth(luaState) == 0;
    return suspendedOrEnded;
}

// Nothing may touch the object after CommandLoop: a retired object is gone
// when its last console returns.
void CLuaDebugger::Stop(lua_State* L) {
    lua_sethook(L, LuaHook, 0, 0);
    CommandLoop();
}

}  // namespace Qel
