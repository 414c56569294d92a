// The running side of a session: the hook masks it keeps on the script's
// threads, breakpoint hits with their conditions, steps, pauses and the
// stop that serves the client until it resumes the script.
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/debug_server.h"
#include "debugger/dap/evaluation.h"
#include "debugger/dap/json_writer.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"
#include "debugger/dap/values.h"

namespace Qel {
namespace Dap {

namespace {

// Instructions between two looks at the inbox while a script runs: pause
// works in a loop without calls, at a cost the script does not feel.
constexpr int kPollInstructions = 4096;

constexpr int kWaitMilliseconds = 100;

}  // namespace

// With nothing to watch a thread runs with no hook at all (the reader arms
// the running one when a message comes). Running to breakpoints, a thread
// hears of calls and watches lines only inside the functions that may
// reach a breakpoint. A pause watches every line, and looks at the inbox
// every kPollInstructions. A step has every thread follow the stepping
// engine's mask (without line events while deeper than the target where no
// breakpoint could stop), with the same count events.
int CSession::DesiredHookMask(lua_State* L) {
    if (!clientConnected) return 0;
    if (stepEngine.IsArmed()) return stepEngine.StepMask() | LUA_MASKCOUNT;
    if (pauseRequested) return LUA_MASKCOUNT | LUA_MASKLINE;
    if (breakPoints->IsEmpty()) return 0;
    if (!filterOpen) return LUA_MASKCOUNT | LUA_MASKLINE;
    return breakPointFilter.MaskFor(L);
}

void CSession::ApplyHookMask(lua_State* L) {
    const int mask = DesiredHookMask(L);
    lua_sethook(L, mask != 0 ? DebugHook : nullptr, mask, pollCount);
    const int mainMask = L == mainState ? mask : DesiredHookMask(mainState);
    if (L != mainState) lua_sethook(mainState, mainMask != 0 ? DebugHook : nullptr, mainMask, pollCount);
    // A step's masks count instructions already; the reader's count hook of
    // one instruction would hide the calls and returns the step counts.
    armWhenMessage = !stepEngine.IsArmed();
    // A message queued before the flag was seen by the reader arms it here.
    if (armWhenMessage && link != nullptr && link->HasInbound()) ArmFromReader(this);
}

void CSession::ChangeHookMasks() {
    // Never 1, the reader's count, nor the count of an earlier generation
    // that a thread may still hold.
    pollCount = kPollInstructions + (pollCount - kPollInstructions + 1) % 1024;
    RenewWatching();
    ApplyHookMask(mainState);
}

void CSession::OnBreakPointsChanged() {
    breakPointFilter.Watch(filterOpen ? breakPoints.get() : nullptr);
}

// A mask of the running to breakpoints, changed at a call or a return.
void CSession::SetWatchMask(lua_State* L, int mask) {
    if (mask == lua_gethookmask(L)) return;
    lua_sethook(L, DebugHook, mask, pollCount);
    // The store may have overwritten the reader's arming.
    if (link != nullptr && link->HasInbound()) ArmFromReader(this);
}

// On the reader thread (and on the script thread for a message it found
// queued): the stores of lua_sethook race with nothing the script thread
// reads as a whole, and the hook it installs puts the wanted mask back at
// its first event (see OnHook). The mutex keeps a resumed thread from
// ending its resume, and so from being collected, while it is armed.
void CSession::ArmFromReader(void* self) {
    CSession* session = static_cast<CSession*>(self);
    if (!session->armWhenMessage) return;
    std::lock_guard<std::mutex> lock(session->runningMutex);
    lua_State* running = session->runningThread != nullptr ? session->runningThread : session->mainState;
    lua_sethook(running, DebugHook, LUA_MASKCOUNT, 1);
}

void CSession::PrepareNewThread(lua_State* L) {
    if (!clientConnected) return;
    const int mask = DesiredHookMask(L);
    lua_sethook(L, mask != 0 ? DebugHook : nullptr, mask, pollCount);
}

// A thread with no hook hears of nothing: its resume gives it the mask of
// this generation.
lua_State* CSession::EnterThread(lua_State* L) noexcept {
    if (clientConnected && !stopped && lua_gethookcount(L) != pollCount) {
        const int mask = DesiredHookMask(L);
        lua_sethook(L, mask != 0 ? DebugHook : nullptr, mask, pollCount);
    }
    std::lock_guard<std::mutex> lock(runningMutex);
    lua_State* previous = runningThread;
    runningThread = L;
    return previous;
}

void CSession::LeaveThread(lua_State* previous) noexcept {
    std::lock_guard<std::mutex> lock(runningMutex);
    runningThread = previous;
}

// Other threads drop the hook at their next event (see OnHook).
void CSession::RemoveHooks() {
    if (lua_gethook(mainState) == DebugHook) lua_sethook(mainState, nullptr, 0, 0);
}

void CSession::OnHook(lua_State* L, lua_Debug* ar) {
    // The session's own Lua code (a condition) reached a hooked thread.
    if (evaluating) return;
    if (!clientConnected) {
        // A client arriving while a script runs is answered from here.
        if (link != nullptr && link->HasInbound()) Poll(L);
        if (!clientConnected) {
            lua_sethook(L, nullptr, 0, 0);
            return;
        }
    }
    // An armed hook reaching code that a stop runs waits for the stop's end.
    if (stopped) return;
    // A call, return or tail return of a step keeps its depth: the engine
    // hears of it before a mask of an earlier generation is renewed.
    if (stepEngine.IsArmed() && ar->event != LUA_HOOKLINE && ar->event != LUA_HOOKCOUNT) {
        OnStepEvent(L, ar);
        return;
    }
    if (lua_gethookcount(L) != pollCount) {
        // The new mask is taken from the whole stack, this event included.
        ApplyHookMask(L);
        if (ar->event != LUA_HOOKCOUNT && ar->event != LUA_HOOKLINE) return;
    }
    switch (ar->event) {
        case LUA_HOOKCOUNT:
            KeepServingBetweenFrames();
            if (link != nullptr && link->HasInbound()) Poll(L);
            if (pauseRequested && clientConnected) {
                StopAt(L, 0, pauseReason, std::string(), 0);
            } else if (clientConnected && lua_gethookcount(L) != pollCount) {
                ApplyHookMask(L);  // what the messages changed, for this thread too
            }
            return;
        case LUA_HOOKLINE:
            OnLine(L, ar);
            return;
        case LUA_HOOKCALL:
            if (IsWatchingBreakPointsOnly()) SetWatchMask(L, breakPointFilter.MaskAfterCall(L));
            return;
        case LUA_HOOKRET:
            if (IsWatchingBreakPointsOnly()) SetWatchMask(L, breakPointFilter.MaskAfterReturn(L));
            return;
        default:
            return;
    }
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
void CSession::OnStepEvent(lua_State* L, lua_Debug* ar) {
    if (stepEngine.OnEvent(L, ar) != StepVerdict::kRunOn) StopAt(L, 0, "step", std::string(), 0);
}

void CSession::CStepFrontEnd::InstallStepHook(lua_State* L, int mask) {
    lua_sethook(L, DebugHook, mask | LUA_MASKCOUNT, session.pollCount);
}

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
    watchingOnly = false;
    stoppedThread = L;
    stopFirstLevel = firstLevel;
    stopView.Begin(L, firstLevel);
    lua_sethook(L, nullptr, 0, 0);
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
    while (stopped && clientConnected) {
        Inbound entry;
        if (link->Take(entry, kWaitMilliseconds)) HandleEntry(entry);
    }
    stopped = false;
    stopView.End(L);
    stoppedThread = nullptr;
    if (!clientConnected) return;
    ChangeHookMasks();
    ApplyHookMask(L);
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
    Resume();
    if (stepEngine.Anchor(L)) (stepEngine.*step)(stopFirstLevel);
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
