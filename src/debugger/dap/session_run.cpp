// The running side of a session: the hook masks it keeps on the script's
// threads, breakpoint hits with their conditions, steps, pauses and the
// stop that serves the client until it resumes the script.
#include <climits>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/debug_server.h"
#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"
#include "debugger/dap/values.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

namespace {

constexpr int kWaitMilliseconds = 100;

// "N" or "==N": the Nth hit; ">N", ">=N", "<N", "<=N"; "%N": every Nth hit.
bool HitConditionMet(const std::string& condition, int hits) {
    std::size_t start = condition.find_first_not_of(" \t");
    if (start == std::string::npos) return true;
    std::string operation;
    while (start < condition.size() && std::string("<>=%").find(condition[start]) != std::string::npos)
        operation += condition[start++];
    const long count = std::strtol(condition.c_str() + start, nullptr, 10);
    if (operation.empty() || operation == "==" || operation == "=") return hits == count;
    if (operation == ">") return hits > count;
    if (operation == ">=") return hits >= count;
    if (operation == "<") return hits < count;
    if (operation == "<=") return hits <= count;
    if (operation == "%") return count > 0 && hits % count == 0;
    return true;
}

}  // namespace

// With nothing to watch a thread runs with no hook at all (a message that
// comes while a script runs interrupts the running thread, vm/vm_threads.h).
// Running to breakpoints, every thread hears of calls and watches lines only
// inside the functions that may reach a breakpoint. A pause watches every
// line. A step has the stepped thread follow the stepping engine's mask
// (without line events while deeper than the target where no breakpoint
// could stop), every other thread every line while stepping in, and what the
// breakpoints need otherwise.
int CSession::DesiredHookMask(lua_State* L) {
    if (!clientConnected) return 0;
    if (stepEngine.IsArmed()) {
        if (L == stepEngine.Thread()) return stepEngine.MaskFor(L);
        if (stepEngine.GetTargetDepth() == INT_MAX) return kFullHookMask;
    }
    if (pauseRequested) return LUA_MASKLINE;
    if (breakPoints->IsEmpty()) return 0;
    if (!filterOpen) return LUA_MASKLINE;
    return breakPointFilter.MaskFor(L);
}

int CSession::MaskFor(lua_State* L, void* self) {
    return static_cast<CSession*>(self)->DesiredHookMask(L);
}

// The thread about to run takes its mask (a coroutine inherits its maker's
// hook); a thread the step left takes the mask of one that is not stepped.
void CSession::OnSwitch(lua_State* from, lua_State* to, bool entering, void* self) {
    CSession* session = static_cast<CSession*>(self);
    if (!session->clientConnected || session->stopped) return;
    if (session->stepEngine.OnSwitch(from, to, entering))
        SetThreadHook(from, DebugHook, session->DesiredHookMask(from));
    SetThreadHook(to, DebugHook, session->DesiredHookMask(to));
}

void CSession::ChangeHookMasks() {
    RenewWatching();
    if (!RefreshThreadHooks(mainState)) SetThreadHook(mainState, DebugHook, DesiredHookMask(mainState));
}

void CSession::OnBreakPointsChanged() {
    breakPointFilter.Watch(filterOpen ? breakPoints.get() : nullptr);
}

// On the reader thread: the running thread serves the message at its next
// event, wherever it runs.
void CSession::ArmFromReader(void* self) { RequestInterrupt(static_cast<CSession*>(self)->interruptSlot); }

// On the script thread, inside the running thread's hook: the messages are
// served there, and a pause stops at once where the event is a line or an
// instruction count (another event waits for the next line).
bool CSession::ServeFromHook(lua_State* L, lua_Debug* ar, void* self) {
    CSession* session = static_cast<CSession*>(self);
    if (session->stopped) return false;  // the stop's own loop serves
    KeepServingBetweenFrames();
    session->Poll(L);
    const bool atLine = ar->event == LUA_HOOKLINE || ar->event == LUA_HOOKCOUNT;
    if (!session->pauseRequested || !session->clientConnected || !atLine) return false;
    session->StopAt(L, 0, session->pauseReason, std::string(), 0);
    return true;
}

// The hook leaves other threads as they are: a session that ends lets every
// thread go at the refresh of whoever owns the hooks next.
void CSession::RemoveHooks() {
    RemoveHookOwner(&hookOwner);
    if (!RefreshThreadHooks(mainState) && lua_gethook(mainState) == DebugHook)
        lua_sethook(mainState, nullptr, 0, 0);
}

void CSession::OnHook(lua_State* L, lua_Debug* ar) {
    if (!clientConnected) {
        SetThreadHook(L, DebugHook, 0);
        return;
    }
    if (ar->event == LUA_HOOKCOUNT) {
        ServeInterrupts(L, ar);
        return;
    }
    // An event reaching code that a stop runs waits for the stop's end.
    if (stopped) return;
    if (ar->event == LUA_HOOKLINE) {
        OnLine(L, ar);
        return;
    }
    // A call, return or tail return of a step keeps its depth.
    if (stepEngine.IsArmed()) {
        if (OnStepEvent(L, ar) || L == stepEngine.Thread()) return;
    }
    KeepFilterMask(L, ar);
}

// A thread running to breakpoints (beside a step, too): its calls and
// returns open and close the line watch.
void CSession::KeepFilterMask(lua_State* L, lua_Debug* ar) {
    if (!filterOpen || pauseRequested || breakPoints->IsEmpty()) return;
    int mask = -1;
    if (ar->event == LUA_HOOKCALL) mask = breakPointFilter.MaskAfterCall(L);
    if (ar->event == LUA_HOOKRET) mask = breakPointFilter.MaskAfterReturn(L);
    if (mask >= 0 && mask != ThreadHookMask(L, DebugHook)) SetThreadHook(L, DebugHook, mask);
}

void CSession::OnLine(lua_State* L, lua_Debug* ar) {
    if (pauseRequested) {
        StopAt(L, 0, pauseReason, std::string(), 0);
        return;
    }
    int hitId = 0;
    if (!breakPoints->IsEmpty() && IsBreakPointHit(L, ar, hitId)) {
        StopAt(L, 0, "breakpoint", std::string(), hitId);
    } else if (stepEngine.IsArmed()) {
        OnStepEvent(L, ar);
    }
}

// The engine decides as the console's does; a breakpoint was tested before.
// True when the script stopped.
bool CSession::OnStepEvent(lua_State* L, lua_Debug* ar) {
    if (stepEngine.OnEvent(L, ar) == StepVerdict::kRunOn) return false;
    stopAtTailReturn = stepEngine.EndedAtTailReturn();
    StopAt(L, 0, "step", std::string(), 0);
    return true;
}

void CSession::CStepFrontEnd::InstallStepHook(lua_State* L, int mask) { SetThreadHook(L, DebugHook, mask); }

// The shared set answers the common case: most lines hold no breakpoint of
// any file, and the source is asked for only on a line that does.
bool CSession::IsBreakPointHit(lua_State* L, lua_Debug* ar, int& hitId) {
    const unsigned int line = static_cast<unsigned int>(ar->currentline);
    if (!breakPoints->HasLine(line)) return false;
    lua_getinfo(L, "S", ar);
    if (!breakPoints->Contains(ar->source, line)) return false;
    const auto found = breakPointExtras.find({FoldName(ar->source), static_cast<int>(line)});
    if (found == breakPointExtras.end()) return true;
    LineBreakPoint& breakPoint = found->second;
    if (!breakPoint.condition.empty() && !TestCondition(L, breakPoint.condition)) return false;
    ++breakPoint.hits;
    if (!breakPoint.hitCondition.empty() && !HitConditionMet(breakPoint.hitCondition, breakPoint.hits))
        return false;
    if (!breakPoint.logMessage.empty()) {
        SendOutput(Interpolate(L, breakPoint.logMessage) + "\n", "console");
        return false;
    }
    hitId = breakPoint.id;
    return true;
}

// A condition that raises an error stops, with the error shown.
bool CSession::TestCondition(lua_State* L, const std::string& expression) {
    std::string error;
    if (!EvaluateIn(L, 0, expression, false, error)) {
        SendOutput("Breakpoint condition " + expression + " failed: " + error + "\n", "console");
        return true;
    }
    const bool holds = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);  /* remove the result */
    return holds;
}

// A log message with each {expression} replaced by its value.
std::string CSession::Interpolate(lua_State* L, const std::string& text) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('{', position);
        const std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            result += text.substr(position);
            break;
        }
        result += text.substr(position, open - position);
        std::string error;
        if (EvaluateIn(L, 0, text.substr(open + 1, close - open - 1), false, error)) {
            result += lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : DisplayValue(L, -1);
            lua_pop(L, 1);  /* remove the value */
        } else {
            result += "{" + error + "}";
        }
        position = close + 1;
    }
    return result;
}

// The hook stays off on the stopped thread during the stop, so that code the
// client evaluates runs without stopping again.
void CSession::StopAt(lua_State* L, int firstLevel, const char* reason, const std::string& text,
                      int hitId) {
    pauseRequested = false;
    ClearStepThread();
    stopped = true;
    RenewWatching();  // nothing passes while stopped
    stoppedThread = L;
    stopFirstLevel = firstLevel;
    SetThreadHook(L, DebugHook, 0);
    Json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    if (!text.empty()) {
        body["text"] = text;
        body["description"] = text;
    }
    if (hitId != 0) body["hitBreakpointIds"] = Json::array({hitId});
    SendEvent("stopped", body);
    while (stopped && clientConnected) {
        Inbound entry;
        if (connection.Take(entry, kWaitMilliseconds)) HandleEntry(entry);
    }
    stopped = false;
    stopAtTailReturn = false;
    ReleaseStopValues();
    stoppedThread = nullptr;
    if (!clientConnected) return;
    ChangeHookMasks();
}

void CSession::Resume() {
    stopped = false;
    ClearStepThread();
}

// The step counts from the first frame the client was shown (an error stops
// at the raising frame, under the message handler). A thread that cannot be
// anchored runs on as after continue.
void CSession::ResumeStepping(void (CStepEngine::*step)(int firstLevel)) {
    lua_State* L = stoppedThread;
    const bool tailReturn = stopAtTailReturn;
    Resume();
    if (!stepEngine.Anchor(L)) return;
    if (tailReturn) stepEngine.MarkTailReturnStop();
    (stepEngine.*step)(stopFirstLevel);
}

// Every step starts afresh, on the thread it is armed on.
void CSession::ClearStepThread() {
    stepEngine.Release(mainState);
}

bool CSession::OnScriptError(lua_State* L, const char* message) {
    if (!clientConnected) return false;
    if (stopOnUncaughtErrors || stopOnAllErrors) StopAtError(L, message);
    return true;
}

void CSession::OnCaughtError(lua_State* L, const char* message) {
    if (clientConnected && stopOnAllErrors) StopAtError(L, message);
}

// Level 0 is the message handler; native frames above the raising Lua
// function (error, assert) are skipped.
void CSession::StopAtError(lua_State* L, const char* message) {
    int level = 1;
    lua_Debug ar;
    while (lua_getstack(L, level, &ar) != 0 && lua_getinfo(L, "S", &ar) != 0 && ar.what[0] == 'C')
        ++level;
    if (lua_getstack(L, level, &ar) == 0) level = 1;
    StopAt(L, level, "exception", message != nullptr ? message : "(error object is not a string)", 0);
}

}  // namespace Dap
}  // namespace Qel
