// The debugger object: breakpoints, the stepping state and the stop, for
// whichever front end drives it (the console by default). One object per
// host, made at adb() and at every debug-mode script error, driven by the
// Lua hook. Runs on the thread that runs Lua and blocks it while stopped.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

#include "debugger/breakpoint_filter.h"
#include "debugger/breakpoints.h"
#include "debugger/step_engine.h"

namespace Qel {

// Run state of one stop of the console; starts afresh at every stop.
struct StopState {
    int selectedLevel;  // stack level that break, load, list, frame and print use
    int listLine;       // centre of the next listing; the line of a bare break
    bool listRanOut;    // the last listing stopped at a line it could not show
};

// Why the script stopped.
enum class StopReason {
    kBreakIn,     // the line after adb()
    kStep,        // a step in, over or out ended
    kBreakPoint,  // a line holding a breakpoint
    kError,       // a script error in debug mode (the message is printed)
};

class CLuaDebugger;

// What runs while the script is stopped. It may arm a step or continue
// before it returns (true: resumed; false: gave up, the script runs on with
// whatever is armed). It must not throw; a thrown exception is swallowed.
using StopHandler = bool (*)(CLuaDebugger& debugger, StopReason reason, void* context);

// Installs the stop handler for the whole process; null puts the console
// back. A front end other than the console sets it once.
void SetStopHandler(StopHandler handler, void* context);

class CLuaDebugger final : public IStepFrontEnd {
public:
    static constexpr int kLineBufferSize = 1024;

    // A new object in storage from StdAllocPolicy, debugging L, with L
    // anchored in the registry so that it cannot be collected while it is
    // the debugged thread. Null when no storage could be had. Called by the
    // host, which keeps the object until it calls Retire.
    static CLuaDebugger* Create(lua_State* L);
    static void Destroy(CLuaDebugger* debugger);

    // An object for L that is not registered anywhere (tests, tools).
    explicit CLuaDebugger(lua_State* L);
    ~CLuaDebugger();
    CLuaDebugger(const CLuaDebugger&) = delete;
    CLuaDebugger& operator=(const CLuaDebugger&) = delete;

    // The host lets go of the object (it was replaced, or the host is
    // released). No stop of it running: it is destroyed now. Otherwise (adb()
    // in Lua code that a stop runs) it stays valid and is destroyed when its
    // outermost stop returns. Either way the caller must not use it again.
    void Retire();

    // ---- the engine: what any front end calls ------------------------------

    // Arm a step on the debugged thread through the stepping engine
    // (hook.cpp): into the next line anywhere, over to the next line at this
    // depth or shallower, out to the caller.
    void StepIn();
    void StepOver();
    void StepOut();
    // StepOut armed by adb(); its stop reports StopReason::kBreakIn.
    void BreakIn();
    // Runs on to the breakpoints: every thread hears of calls, and only
    // the functions that hold a breakpoint line are watched line by line,
    // found at their calls (or, where the VM's call records cannot be read,
    // every thread watches every line); a breakpoint stops in whichever
    // thread runs its line. Without breakpoints no hook at all. Call again
    // after changing the breakpoints of a running script.
    //
    // The steps and continue of an object that was replaced while its stop
    // runs (console code called adb()) resume the script but arm nothing:
    // the hooks are the current object's.
    void Continue();

    CBreakPointSet& BreakPoints() { return breakPoints; }
    const CBreakPointSet& BreakPoints() const { return breakPoints; }
    bool HasBreakPoints() const override { return !breakPoints.IsEmpty(); }

    // Whether the line event ar of thread L is on a breakpoint's source and
    // line. ar is the record the hook was given.
    bool IsLineOnBreakPoint(lua_State* L, lua_Debug* ar);
    // The hook's decision for one event of thread L; runs the stop handler
    // when it stops (hook.cpp).
    void OnHook(lua_State* L, lua_Debug* ar);
    // The hook's first test for events other than calls, made before
    // anything is called: true when the event of L certainly passes
    // (running to breakpoints, and no breakpoint of any file on this line).
    // Lines past the bits go the long way; returns change the filter's mask;
    // count events are the interrupts'.
    bool LetsPass(lua_State*, const lua_Debug* ar) const {
        if (stepEngine.IsArmed()) return false;
        switch (ar->event) {
            case LUA_HOOKLINE: {
                const unsigned int line = static_cast<unsigned int>(ar->currentline);
                return line <= CBreakPointSet::kBitLines && !breakPoints.HasLineBit(line);
            }
            case LUA_HOOKRET: return !filter.IsReady();
            case LUA_HOOKCALL:
            case LUA_HOOKCOUNT: return false;
            default: return true;
        }
    }
    // The first test of call events: the filter of the current object while
    // it runs to breakpoints with it (no step armed), else null. Its calls
    // that pass (PassesReadyCall) change nothing.
    static const CBreakPointFilter* CallFilter() { return callFilter; }
    // The mask this object wants on thread L now (the hook owner's wish):
    // the step's on the stepped thread, every line on the others while
    // stepping in, otherwise what the breakpoints need.
    int HookMaskFor(lua_State* L);
    // A tracked resume switched the running thread (vm/vm_threads.h).
    void OnThreadSwitch(lua_State* from, lua_State* to, bool entering);
    // Runs the stop handler (the console unless a front end set another).
    // The object stays valid until it returns, even when it is replaced
    // meanwhile; the caller must not use it afterwards.
    bool EnterStop(StopReason reason);

    // The debugged thread and the step state.
    lua_State* GetLuaState() const { return stepEngine.Thread(); }
    int GetDepth() const { return stepEngine.GetDepth(); }
    int GetTargetDepth() const { return stepEngine.GetTargetDepth(); }
    bool IsIgnoringOtherThreads() const { return stepEngine.IsIgnoringOtherThreads(); }

    // The most recently created object that is not retired: what the hook
    // tries first (the host's current object whenever one host is in use).
    static CLuaDebugger* Newest() { return newest; }

    // ---- the console (console.cpp, console_commands.cpp) -------------------

    // Shows where execution stands and runs commands until one resumes the
    // script (true) or input ends (false). Reached through EnterStop.
    bool CommandLoop();
    // The next token of the console input inside lineBuffer, or null (see
    // the definition). newLine drops the rest of the line and reads another.
    char* ReadToken(bool newLine);

    // Listing and inspection at a stop (source_listing.cpp, stack_frames.cpp,
    // print_expression.cpp). argument is the command's first argument token,
    // or null.
    bool ShowSourceLine(lua_State* L, int level, int line, bool isCurrent);
    void ListSource(const char* argument, int selectedLevel, int& listLine, bool& listRanOut);
    void PrintBacktrace();
    void SelectFrame(const char* argument, int& selectedLevel, int& listLine, bool& listRanOut);
    void PrintExpression(const char* argument, int selectedLevel);

private:
    bool IsHitOnBreakPointLine(lua_State* L, lua_Debug* ar, unsigned int line);
    // The engine asks only where no breakpoint stopped first.
    bool IsBreakPointHit(lua_State*, lua_Debug*) override { return false; }
    // The console's hook with the step's mask alone.
    void InstallStepHook(lua_State* L, int mask) override;
    // After a step or continue was armed: the console owns the hooks, the
    // filter knows the breakpoints, and every thread takes its mask.
    void WatchThreads();
    static void LetGoOfHooks();
    // Sets or clears CallFilter after a change of the step, the breakpoints,
    // the filter or the current object.
    void RenewCallFilter();
    // The hook's decision while a step is armed on the debugged thread, and
    // for events of other threads: the engine's, with its stop made here.
    bool OnStepEvent(lua_State* L, lua_Debug* ar);
    void KeepFilterMask(lua_State* L, lua_Debug* ar);
    void StopAtBreakPoint(lua_State* L);
    void StopFor(lua_State* L, StepVerdict verdict);
    // Removes the hook from the stopping thread and enters the stop.
    void Stop(lua_State* L, StopReason reason);
    bool RunCommands();

    CStepEngine stepEngine;  // the debugged thread and the step armed on it
    std::string printHistory;
    char* tokenCursor;
    char lineBuffer[kLineBufferSize];
    CBreakPointSet breakPoints;
    // Which functions can reach them, asked at each call after continue; a
    // cache, so the hook's const first test may fill it.
    mutable CBreakPointFilter filter;

    int runningStops;  // EnterStop calls of this object now running
    bool retired;      // let go of while a stop ran: the stop destroys it
    bool breakingIn;   // the armed step is adb()'s

    static CLuaDebugger* newest;
    static const CBreakPointFilter* callFilter;
};

// Whether a console token counts as a number: its first character is one of
// '0' to '9' (atoi then reads its leading digits).
inline bool StartsWithDigit(const char* token) {
    return token != nullptr && token[0] >= '0' && token[0] <= '9';
}

// The debugger's one hook function: forwards every event to the current
// debugger object of the thread's VM.
void LuaHook(lua_State* L, lua_Debug* ar);

// The mask of running to breakpoints where the filter cannot be used; a
// step installs the engine's masks (step_engine.h), and 0 removes the hook.
constexpr int kLineHookMask = LUA_MASKLINE;

}  // namespace Qel
