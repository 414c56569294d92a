// The console debugger: one object per host, made at adb() and at every
// debug-mode script error, driven by the Lua hook and by the console. Runs
// on the thread that runs Lua and blocks it while the console waits.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

#include "debugger/breakpoints.h"

namespace Qel {

// Run state of one stop of the console; starts afresh at every stop.
struct StopState {
    int selectedLevel;  // stack level that break, load, list, frame and print use
    int listLine;       // centre of the next listing; the line of a bare break
    bool listRanOut;    // the last listing stopped at a line it could not show
};

class CLuaDebugger {
public:
    static constexpr int kLineBufferSize = 1024;

    // A new object in storage from StdAllocPolicy, debugging L; null when no
    // storage could be had. Destroy ends it.
    static CLuaDebugger* Create(lua_State* L);
    static void Destroy(CLuaDebugger* debugger);

    explicit CLuaDebugger(lua_State* L);
    ~CLuaDebugger();
    CLuaDebugger(const CLuaDebugger&) = delete;
    CLuaDebugger& operator=(const CLuaDebugger&) = delete;

    // Arm a step on luaState (hook.cpp): into the next line anywhere, over
    // to the next line at this depth or shallower, out to the caller.
    void StepIn();
    void StepOver();
    void StepOut();

    bool HasBreakPoints() const { return !breakPoints.IsEmpty(); }
    // Whether the hook event ar of thread L is on a breakpoint's source and
    // line. ar is the record the hook was given. The answer is that of
    // looking (source, current line) up in the set; the order of work keeps
    // the common case cheap: a line event carries its line already, most
    // lines hold no breakpoint of any file, and the source is asked for only
    // on a line that does.
    bool IsBreakPointHit(lua_State* L, lua_Debug* ar) {
        if (breakPoints.IsEmpty()) return false;
        if (ar->event != LUA_HOOKLINE) lua_getinfo(L, "l", ar);
        const unsigned int line = static_cast<unsigned int>(ar->currentline);
        return breakPoints.HasLine(line) && IsHitOnBreakPointLine(L, ar, line);
    }
    // Decides whether the event stops the script, and if so runs the console.
    // The hit test is made only where its answer decides something; it has
    // no other effect, so the result is the same as testing every event
    // first. Running to breakpoints is the common case and decided here,
    // inline; steps, stops and other threads are decided out of line.
    void OnHook(lua_State* L, lua_Debug* ar) {
        const bool runningToBreakPoints = L == luaState && targetDepth == -1;
        if (runningToBreakPoints && (ar->event != LUA_HOOKLINE || !IsBreakPointHit(L, ar))) return;
        OnHookSlowly(L, ar);
    }

    // The console (console.cpp): shows where execution stands and runs
    // commands until one resumes the script (true) or input ends (false).
    // An object replaced while its console runs stays valid until then: see
    // the definition.
    bool CommandLoop();
    // The next token of the console input inside lineBuffer, or null (see
    // the definition). newLine drops the rest of the line and reads another.
    char* ReadToken(bool newLine);

    // Listing and inspection at a stop (source_listing.cpp, stack_frames.cpp).
    // argument is the command's first argument token, or null.
    bool ShowSourceLine(lua_State* L, int level, int line, bool isCurrent);
    void ListSource(const char* argument, int selectedLevel, int& listLine, bool& listRanOut);
    void PrintBacktrace();
    void SelectFrame(const char* argument, int& selectedLevel, int& listLine, bool& listRanOut);
    void PrintExpression(const char* argument, int selectedLevel);

    // Replacement while the console runs: the host asks before it destroys
    // the object. True: no console of this object is running, so the caller
    // destroys it now. False: the object is marked, and its outermost
    // CommandLoop destroys it when it returns.
    bool RetireNowOrAfterConsole();

    // The debugged thread, the breakpoints and the step state.
    lua_State* GetLuaState() const { return luaState; }
    CBreakPointSet& BreakPoints() { return breakPoints; }
    const CBreakPointSet& BreakPoints() const { return breakPoints; }
    int GetDepth() const { return depth; }
    int GetTargetDepth() const { return targetDepth; }
    bool IsIgnoringOtherThreads() const { return ignoreOtherThreads; }

private:
    bool IsHitOnBreakPointLine(lua_State* L, lua_Debug* ar, unsigned int line);
    // Everything of OnHook but letting an event pass while running to
    // breakpoints.
    void OnHookSlowly(lua_State* L, lua_Debug* ar);
    // The hook's decision while a step is armed on luaState, and for events
    // of other threads.
    void OnSteppingEvent(lua_State* L, lua_Debug* ar);
    void OnOtherThreadEvent(lua_State* L, lua_Debug* ar);
    // Removes the hook from the stopping thread and runs the console.
    void Stop(lua_State* L);
    // Whether a call or return event of a thread other than luaState moves
    // the debugger to that thread.
    bool FollowsOtherThread(int event) const;
    bool RunCommands();

    lua_State* luaState;
    bool ignoreOtherThreads;
    int depth;
    int targetDepth;
    std::string printHistory;
    char* tokenCursor;
    char lineBuffer[kLineBufferSize];
    CBreakPointSet breakPoints;

    int runningConsoles;  // CommandLoop calls of this object now running
    bool retired;         // replaced while a console ran: the console frees it
};

// Whether a console token counts as a number: its first character is one of
// '0' to '9' (atoi then reads its leading digits).
inline bool StartsWithDigit(const char* token) {
    return token != nullptr && token[0] >= '0' && token[0] <= '9';
}

// The debugger's one hook function: forwards every event to the host's
// current debugger object.
void LuaHook(lua_State* L, lua_Debug* ar);

// The number of active stack levels of L.
int GetStackDepth(lua_State* L);

// The three hook masks the debugger installs.
constexpr int kFullHookMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
constexpr int kLightHookMask = LUA_MASKCALL | LUA_MASKRET;

}  // namespace Qel
