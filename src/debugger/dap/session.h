// One debug session of the server: the requests of an attached client, the
// breakpoints and steps it arms, and the stops it is shown. Runs only on the
// thread that runs scripts; the connection's reader thread feeds it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger/breakpoint_filter.h"
#include "debugger/breakpoints.h"
#include "debugger/dap/connection.h"
#include "debugger/dap/debug_server.h"
#include "debugger/step_engine.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

using Json = nlohmann::json;

// A request that cannot be carried out; its text is the error response's message.
struct RequestFailure {
    std::string message;
};

// A breakpoint's extras beyond its place.
struct LineBreakPoint {
    int id;
    std::string condition;
    std::string hitCondition;
    std::string logMessage;
    int hits = 0;
};

// What a variablesReference stands for while the script is stopped.
struct VariableHandle {
    enum class Kind { kLocals, kUpvalues, kGlobals, kValue };
    Kind kind;
    int level;       // stack level for locals and upvalues
    int valueIndex;  // index in the stop's value table for kValue
};

class CSession {
public:
    explicit CSession(lua_State* mainState);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Listens on 127.0.0.1:port; the port, or 0 with the reason logged.
    // With waitForClient, handles requests until configurationDone.
    int Start(int port, bool waitForClient);
    // Tells the client the session ends, removes the hooks and closes.
    void Stop();

    // Handles what the client sent, if anything; never blocks.
    void Poll(lua_State* L);
    // The hook of every thread while a client is attached.
    void OnHook(lua_State* L, lua_Debug* ar);
    // A script error that reached the library's handler on L, whose level 1
    // raised it. True when a client is attached (the console stays closed).
    bool OnScriptError(lua_State* L, const char* message);
    // An error that a script's pcall caught, seen from pcall's message
    // handler on L.
    void OnCaughtError(lua_State* L, const char* message);
    // Text a script printed or the log wrote, for the client's output view.
    void SendOutput(const std::string& text, const char* category);

private:
    using Handler = Json (CSession::*)(const Json& arguments);
    struct Command {
        const char* name;
        Handler handler;
        bool needsStop;  // only while the script is stopped
    };
    static const Command kCommands[];

    // Protocol plumbing (session.cpp).
    void HandleEntry(const Inbound& entry);
    void HandleMessage(const std::string& body);
    void Respond(const Json& request, bool success, const std::string& message, Json body);
    void SendEvent(const char* event, Json body);
    void OnConnected();
    void OnDisconnected(const std::string& reason);

    // Hook masks and stops (session_run.cpp). The session owns the hooks
    // while a client is attached (vm/vm_threads.h).
    int DesiredHookMask(lua_State* L);
    static int MaskFor(lua_State* L, void* session);
    static void OnSwitch(lua_State* from, lua_State* to, bool entering, void* session);
    static void ArmFromReader(void* session);
    static bool ServeFromHook(lua_State* L, lua_Debug* ar, void* session);
    // After a change of what the hooks must watch: every thread takes its
    // new mask now.
    void ChangeHookMasks();
    void OnBreakPointsChanged();
    // Running to breakpoints with the per-call precheck: no step, no pause.
    bool IsWatchingBreakPointsOnly() const {
        return clientConnected && filterOpen && !stopped && !pauseRequested && !stepEngine.IsArmed() &&
               !breakPoints->IsEmpty();
    }
    void KeepFilterMask(lua_State* L, lua_Debug* ar);
    // IsWatchingBreakPointsOnly, kept for the hook's first test (the
    // server's call filter, debug_server.h); renewed with every change of
    // what the hooks watch.
    void RenewWatching() {
        watchingOnly = IsWatchingBreakPointsOnly();
        SetCallFilter(watchingOnly && breakPointFilter.IsReady() ? &breakPointFilter : nullptr);
    }
    void RemoveHooks();
    void OnLine(lua_State* L, lua_Debug* ar);
    bool OnStepEvent(lua_State* L, lua_Debug* ar);
    bool IsBreakPointHit(lua_State* L, lua_Debug* ar, int& hitId);
    void StopAtError(lua_State* L, const char* message);
    void StopAt(lua_State* L, int firstLevel, const char* reason, const std::string& text,
                int hitId);
    void Resume();
    void ResumeStepping(void (CStepEngine::*step)(int firstLevel));
    void ClearStepThread();
    bool TestCondition(lua_State* L, const std::string& expression);
    std::string Interpolate(lua_State* L, const std::string& text);

    // Breakpoint binding (session_breakpoints.cpp).
    void ReplaceBreakPointSet();
    std::string EffectiveSourceRoot() const;
    std::set<int> CodeLinesOf(const std::string& clientPath, const std::string& chunkName,
                              std::string& error, bool& known);

    // Request handlers (session.cpp, session_breakpoints.cpp, session_stopped.cpp).
    Json Initialize(const Json& arguments);
    Json Attach(const Json& arguments);
    Json ConfigurationDone(const Json& arguments);
    Json SetBreakPoints(const Json& arguments);
    Json SetExceptionBreakPoints(const Json& arguments);
    Json Threads(const Json& arguments);
    Json Continue(const Json& arguments);
    Json Next(const Json& arguments);
    Json StepIn(const Json& arguments);
    Json StepOut(const Json& arguments);
    Json Pause(const Json& arguments);
    Json Disconnect(const Json& arguments);
    Json StackTrace(const Json& arguments);
    Json Scopes(const Json& arguments);
    Json Variables(const Json& arguments);
    Json Evaluate(const Json& arguments);
    Json SetVariable(const Json& arguments);
    Json Source(const Json& arguments);

    // What a stopped script shows the client (session_stopped.cpp).
    Json SourceOf(const lua_Debug& ar);
    int ReferenceForSource(const std::string& chunkSource);
    bool ReadChunkFile(const std::string& fileName, std::string& text);
    int FrameLevel(const Json& arguments, const char* field);
    int HandleFor(VariableHandle handle);
    Json Variable(lua_State* L, const std::string& name, int index);
    int StoreValue(lua_State* L, int index);
    void PushStoredValue(lua_State* L, int valueIndex);
    bool EvaluateIn(lua_State* L, int level, const std::string& expression, bool allowStatement,
                    std::string& error);
    void PushFrameScope(lua_State* L, int level);
    void ReleaseStopValues();
    Json TableVariables(lua_State* L, int valueIndex, const Json& arguments);
    Json FrameVariables(lua_State* L, const VariableHandle& handle);
    bool AssignVariable(lua_State* L, const VariableHandle& handle, const std::string& name);

    lua_State* mainState;
    CConnection connection;
    int seq = 1;
    bool clientConnected = false;
    bool initialized = false;
    bool configured = false;
    std::string sourceRoot;

    // Breakpoints: the shared set decides hits; the extras are keyed by the
    // folded chunk name and the line.
    std::unique_ptr<CBreakPointSet> breakPoints;
    // Which functions can reach them, asked at each call while running.
    CBreakPointFilter breakPointFilter;
    bool filterOpen = false;
    bool watchingOnly = false;
    std::map<std::string, std::map<int, std::vector<std::string>>> breakPointNamesByFile;
    std::map<std::pair<std::string, int>, LineBreakPoint> breakPointExtras;
    int nextBreakPointId = 1;
    bool stopOnAllErrors = false;
    bool stopOnUncaughtErrors = false;

    // Run state.
    bool stopped = false;
    // The reader thread asks for this interrupt when a message comes: the
    // thread that runs Lua serves it at its next event, wherever it runs.
    int interruptSlot = -1;
    const HookOwner hookOwner{DebugHook, &CSession::MaskFor, &CSession::OnSwitch, this};
    lua_State* stoppedThread = nullptr;
    int stopFirstLevel = 0;
    bool stopAtTailReturn = false;  // the stop ended a step at a tail return
    bool pauseRequested = false;
    const char* pauseReason = "pause";

    // The console's stepping engine, told of the session's breakpoints.
    // They are tested at line events before the engine hears of them, with
    // their conditions, hit counts and log messages, and no other event
    // hits one: none is left for the engine to find.
    class CStepFrontEnd final : public IStepFrontEnd {
    public:
        explicit CStepFrontEnd(const CSession& session) : session(session) {}
        bool HasBreakPoints() const override { return !session.breakPoints->IsEmpty(); }
        bool IsBreakPointHit(lua_State*, lua_Debug*) override { return false; }
        void InstallStepHook(lua_State* L, int mask) override;

    private:
        const CSession& session;
    };
    CStepFrontEnd stepFrontEnd{*this};
    CStepEngine stepEngine;

    // Valid during one stop.
    std::vector<VariableHandle> handles;
    int stopValuesRef = LUA_NOREF;
    int storedValueCount = 0;

    // Sources served by reference, for the whole connection.
    std::vector<std::string> referencedSources;
    std::map<std::string, int> referenceBySource;
    bool sendingOutput = false;
};

}  // namespace Dap
}  // namespace Qel
