// One debug session of the server: a client's arrival and departure, the
// messages it sends (dispatched through the request table), and the run
// state it changes: breakpoints, steps, pauses and the stops it is shown.
// Runs only on the thread that runs scripts; the client link's I/O thread
// feeds it. What a stop shows lives in CStopView, sources in
// CSourceCatalog, the outgoing protocol in CProtocolChannel, the requests'
// handlers in the requests_*.cpp files.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger/breakpoint_filter.h"
#include "debugger/breakpoints.h"
#include "debugger/dap/client_link.h"
#include "debugger/dap/connection.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/line_breakpoints.h"
#include "debugger/dap/protocol_channel.h"
#include "debugger/dap/request_arguments.h"
#include "debugger/dap/source_catalog.h"
#include "debugger/dap/stop_view.h"
#include "debugger/step_engine.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

class CJsonValue;
struct RequestRow;

// How a server is reached and who may use it.
struct ServerSettings {
    ConnectionSettings connection;
    // Not empty: a client must send it as the attach (or launch) argument
    // "token" before anything else is served. Required for a listening
    // address other than the loopback.
    std::string token;
    bool waitForClient = false;
};

class CSession {
public:
    explicit CSession(lua_State* mainState);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Listens (or dials the IDE); the port, or 0 with the reason logged.
    // With waitForClient, handles requests until configurationDone.
    int Start(const ServerSettings& settings);
    // Serves a client through link instead of sockets (tests, fuzzing).
    bool StartWithLink(IClientLink& link);
    // Tells the client the session ends (exited with exitCode when it is
    // known, then terminated), removes the hooks and closes.
    void Stop(const int* exitCode);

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
    void SendOutput(const std::string& text, const char* category) noexcept;
    bool HasClient() const { return clientConnected; }

    // ---- for the request handlers (requests_*.cpp) -------------------------

    lua_State* MainState() const { return mainState; }
    CProtocolChannel& Channel() { return channel; }
    CStopView& StopView() { return stopView; }
    CSourceCatalog& Sources() { return sources; }
    const std::string& SourceRoot() const { return sourceRoot; }
    // Sends an event with the JSON text of its body.
    void SendEvent(const char* event, const std::string& body) noexcept { channel.Event(event, body); }
    bool IsStopped() const { return stopped; }
    // The thread on which a request does its Lua work: the stopped one, or
    // the one that serves the request now (a running script's in its hook,
    // or the main thread between frames).
    lua_State* WorkThread() const { return stopped ? stoppedThread : workThread != nullptr ? workThread : mainState; }
    // How long an expression may run, in instructions.
    long long EvaluationBudget() const { return evaluationBudget; }
    void SetEvaluationBudget(long long instructions) { evaluationBudget = instructions; }
    // Whether the client has left (asked by long evaluations).
    bool IsClientGone() const { return link == nullptr || link->IsClientGone(); }
    const IClientLink* Link() const { return link; }
    // While one lives, the session's own Lua code runs (an expression): the
    // hooks of the threads it reaches let every event pass.
    class CEvaluating {
    public:
        explicit CEvaluating(CSession& session) : session(session), outer(session.evaluating) {
            session.evaluating = true;
        }
        // A message that came meanwhile is served at the next event.
        ~CEvaluating() {
            session.evaluating = outer;
            if (!outer && session.interruptMissed) {
                session.interruptMissed = false;
                RequestInterrupt(session.interruptSlot);
            }
        }
        CEvaluating(const CEvaluating&) = delete;
        CEvaluating& operator=(const CEvaluating&) = delete;

    private:
        CSession& session;
        const bool outer;
    };

    // initialize, attach (and launch), configurationDone, disconnect and
    // terminate (requests_session.cpp).
    void Initialize(const CArguments& arguments);
    bool ColumnsStartAtOne() const { return columnsStartAtOne; }
    void Attach(const CArguments& arguments);
    void FinishConfiguration() { configured = true; }
    // After the response: the client is let go (terminate: with the
    // terminated event first).
    void EndAfterResponse(bool terminated) { endAfterResponse = terminated ? kTerminate : kDisconnect; }
    void Resume();
    void ResumeStepping(void (CStepEngine::*step)(int firstLevel));
    void RequestPause();

    // setBreakpoints: the file's breakpoints are replaced as a whole or not
    // at all (requests_breakpoints.cpp).
    void SetBreakPoints(const CArguments& arguments, CJsonWriter& body);
    void SetExceptionFilters(bool all, bool uncaught) {
        stopOnAllErrors = all;
        stopOnUncaughtErrors = uncaught;
    }

private:
    enum EndAfter { kKeep, kDisconnect, kTerminate };
    class CStopStateGuard;

    // Protocol plumbing (session.cpp).
    bool Open();
    void HandleEntry(const Inbound& entry);
    void HandleMessage(const std::string& body);
    void Dispatch(const CJsonValue& message, long long seq, const std::string& command);
    bool IsAllowedNow(const RequestRow& row, std::string& refusal) const;
    void DropClientFor(const std::string& reason);
    void OnConnected(const std::string& peer);
    void OnDisconnected(const std::string& reason);
    void ClearClientState();

    // The breakpoints of one file as the client sent them.
    struct FileBreakPoints {
        std::vector<std::string> chunkNames;  // the names the file binds to
        std::map<int, LineBreakPoint> lines;
    };
    void ReplaceFileBreakPoints(const std::string& fileKey, FileBreakPoints file);
    std::vector<std::string> ChunkNamesFor(const CArguments& source);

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
    void ClearStepThread();
    bool EvaluateAtHit(lua_State* L, lua_Debug* ar, const std::string& expression, std::string& error);
    bool TestCondition(lua_State* L, lua_Debug* ar, const std::string& expression);
    std::string Interpolate(lua_State* L, lua_Debug* ar, const std::string& text);

    lua_State* mainState;
    lua_State* workThread = nullptr;  // the thread that polls, while it polls
    std::unique_ptr<CConnection> connection;  // the sockets, when the session has them
    IClientLink* link = nullptr;
    CProtocolChannel channel;
    bool open = false;
    std::string token;
    bool clientConnected = false;
    bool initialized = false;
    bool authorized = false;  // the token came, or none is needed
    bool configured = false;
    bool columnsStartAtOne = true;
    bool droppingClient = false;  // the session ends the client itself
    EndAfter endAfterResponse = kKeep;
    std::string sourceRoot;
    long long evaluationBudget;

    // Breakpoints: the shared set decides hits; the extras are keyed by the
    // folded chunk name and the line.
    std::unique_ptr<CBreakPointSet> breakPoints;
    // Which functions can reach them, asked at each call while running.
    CBreakPointFilter breakPointFilter;
    bool filterOpen = false;
    bool watchingOnly = false;
    std::map<std::string, FileBreakPoints> breakPointFiles;  // by folded chunk name of the file
    std::map<std::pair<std::string, int>, LineBreakPoint> breakPointExtras;
    int nextBreakPointId = 1;
    bool stopOnAllErrors = false;
    bool stopOnUncaughtErrors = false;

    // Run state.
    bool stopped = false;
    // The I/O thread asks for this interrupt when something comes (a message,
    // a client): the thread that runs Lua serves it at its next event,
    // wherever it runs, with or without a client attached.
    int interruptSlot = -1;
    bool interruptMissed = false;  // it came while the session's own Lua ran
    const HookOwner hookOwner{DebugHook, &CSession::MaskFor, &CSession::OnSwitch, this};
    lua_State* stoppedThread = nullptr;
    int stopFirstLevel = 0;
    bool stopAtTailReturn = false;  // the stop ended a step at a tail return
    bool pauseRequested = false;
    const char* pauseReason = "pause";
    // Lua code of the session runs (a condition, a log message): the hooks
    // of the threads it reaches let everything pass.
    bool evaluating = false;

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

    CStopView stopView;
    CSourceCatalog sources;
};

}  // namespace Dap
}  // namespace Qel
