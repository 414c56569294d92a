// The library's IDE debug server: one session per process, reached by the
// extension table, the host and the error handler, plus the pieces that tie
// a session to the host (the hook, the tick that serves between frames, and
// what scripts' print, pcall and coroutines do while a client is attached).
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace Qel {

class CBreakPointFilter;

namespace Dap {

class IClientLink;
struct ServerSettings;

// Starts the server for the VM of L as settings say (see
// OrvaneExtensions::StartDebugServerWith): the port listened on or dialled,
// or 0 when it could not start (the reason is logged). A server that runs
// already keeps its settings and returns its port. Never throws.
int StartDebugServer(lua_State* L, const ServerSettings& settings) noexcept;
// The same on 127.0.0.1:port.
int StartDebugServer(lua_State* L, int port, bool waitForClient) noexcept;

// Starts a server whose client comes through link (tests and fuzzing play
// the client from memory); false when one runs already or memory ran out.
bool StartDebugServerWithLink(lua_State* L, IClientLink& link) noexcept;

// Reads ORVANE_DEBUG_PORT (with ORVANE_DEBUG_LISTEN), ORVANE_DEBUG_CONNECT
// and ORVANE_DEBUG_TOKEN when the host is made; the server they ask for
// starts at the host's first run of a script (StartRequestedDebugServer),
// so that the host can refuse them first.
void ReadDebugEnvironment(lua_State* L) noexcept;
// Starts the server the environment asked for, once; nothing after
// RefuseDebugEnvironment.
void StartRequestedDebugServer() noexcept;
// The environment is ignored from now on, for this host and later ones; a
// server it started is stopped.
void RefuseDebugEnvironment() noexcept;

// Ends the server and its client; does nothing when none runs. With an
// exit code, the client hears that the process ends with it.
void StopDebugServer(const int* exitCode = nullptr) noexcept;
// Serves what the client sent, now, on the thread that runs scripts (the
// tick below does it each frame).
void ServeDebugClient() noexcept;

// The error handler's question for a script error on L (level 1 raised it):
// true when a client is attached, which then decides whether to stop, and
// the console stays closed.
bool OnScriptError(lua_State* L, const char* message) noexcept;

// The hook of the threads the session watches while a client is attached.
void DebugHook(lua_State* L, lua_Debug* ar);
// The hook's first test of call events: the session's breakpoint filter
// while it runs to breakpoints with it (a ready filter), else null.
void SetCallFilter(const CBreakPointFilter* filter);

// While the server runs, a tick of the tick manager serves the client
// between frames, when no script runs. It steps aside when it is the only
// tick left, so that a frame loop that ends with the scripts' ticks still
// ends; the hook registers it again when scripts run.
void StartServingBetweenFrames(lua_State* L);
void StopServingBetweenFrames();
void KeepServingBetweenFrames();

// While a client is attached, print's text and log lines go to it as
// output (print itself still reaches whatever print the game had), and
// pcall reports the errors it catches (script_capture.cpp). False,
// changing nothing, when memory ran out.
bool StartCapturingOutput(lua_State* L) noexcept;
void StopCapturingOutput(lua_State* L) noexcept;

}  // namespace Dap
}  // namespace Qel
