// The running side of a session: the hook masks it keeps on the script's
// threads, breakpoint hits with their conditions, steps, pauses and the
// stop that serves the client until it resumes the script.
#include <climits>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "base/span_probes.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/evaluation.h"
#include "debugger/dap/json_writer.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"
#include "debugger/dap/values.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

namespace {

constexpr int kWaitMilliseconds = 100;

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
    if (session->evaluating) {
        session->interruptMissed = true;  // asked for again when the evaluation ends
        return false;
    }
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

// A count event is an interrupt (a message, or a client arriving while a
// script runs), served whether or not a client is attached.
void CSession::OnHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) {
        ServeInterrupts(L, ar);
        return;
    }
    // The session's own Lua code (a condition) reached a hooked thread.
    if (evaluating) return;
    if (!clientConnected) {
        SetThreadHook(L, DebugHook, 0);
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
    if (!breakPoint.condition.empty() && !TestCondition(L, ar, breakPoint.condition)) return false;
    ++breakPoint.hits;
    if (!breakPoint.hitCondition.empty() && !HitConditionMet(breakPoint.hitCondition, breakPoint.hits))
        return false;
    if (!breakPoint.logMessage.empty()) {
        SendOutput(Interpolate(L, ar, breakPoint.logMessage) + "\n", "console");
        return false;
    }
    hitId = breakPoint.id;
    return true;
}

// An expression of a breakpoint, in the frame that hit it: its value is on
// top of L when it returns true, else error says why.
bool CSession::EvaluateAtHit(lua_State* L, lua_Debug* ar, const std::string& expression, std::string& error) {
    CEvaluating quiet(*this);
    EvaluationJob job = {TranslateHexEscapes(expression), false, ar, evaluationBudget, link};
    return CallLuaWork(L, EvaluateWork, &job, 0, 1, error);
}

// A condition that raises an error (or does not compile) stops, with the
// error shown.
bool CSession::TestCondition(lua_State* L, lua_Debug* ar, const std::string& expression) {
    std::string error;
    if (!EvaluateAtHit(L, ar, expression, error)) {
        SendOutput("Breakpoint condition " + expression + " failed: " + error + "\n", "console");
        return true;
    }
    const bool holds = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);  /* remove the result */
    return holds;
}

// A log message with each {expression} replaced by its value.
std::string CSession::Interpolate(lua_State* L, lua_Debug* ar, const std::string& text) {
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
        if (EvaluateAtHit(L, ar, text.substr(open + 1, close - open - 1), error)) {
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* value = lua_tolstring(L, -1, &length);
                result.append(value, length);
            } else {
                result += DisplayValue(L, -1);
            }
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
    stopView.Begin(L, firstLevel);
    SetThreadHook(L, DebugHook, 0);
    try {
        std::string body;
        CJsonWriter writer(body);
        writer.BeginObject();
        writer.Field("reason", reason);
        writer.Field("threadId", 1);
        writer.Field("allThreadsStopped", true);
        if (!text.empty()) {
            writer.Field("text", text);
            writer.Field("description", text);
        }
        if (hitId != 0) {
            writer.Key("hitBreakpointIds");
            writer.BeginArray();
            writer.Integer(hitId);
            writer.EndArray();
        }
        writer.EndObject();
        SendEvent("stopped", body);
    } catch (...) {
        // Without the event the client does not know of the stop: end it.
        stopped = false;
    }
    const SpanProbes* probes = activeSpanProbes;  // a profile shows the stop as such
    if (probes != nullptr) probes->stopBegins();
    while (stopped && clientConnected) {
        Inbound entry;
        if (link->Take(entry, kWaitMilliseconds)) HandleEntry(entry);
    }
    if (probes != nullptr) probes->spanEnds();
    stopped = false;
    stopAtTailReturn = false;
    stopView.End(L);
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

// The message is shown as the error output of the client in any case; the
// game printed it on its standard output too.
bool CSession::OnScriptError(lua_State* L, const char* message) {
    if (!clientConnected) return false;
    SendOutput(std::string(message != nullptr ? message : "(error object is not a string)") + "\n", "stderr");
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
