// The library's IDE debug server: one session per process, reached by the
// extension table and the error handler, plus the pieces that tie a session
// to the host (the hook, the poll tick, print and log capture).
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

class CBreakPointFilter;

namespace Dap {

// Starts the server for the VM of L (see OrvaneExtensions::StartDebugServer):
// the port listened on, or 0 when it could not start (logged). A server
// already running keeps its port and returns it.
int StartDebugServer(lua_State* L, int port, bool waitForClient);
// Starts the server when ORVANE_DEBUG_PORT holds a port number.
void StartDebugServerFromEnvironment(lua_State* L);
// Ends the server and its client; does nothing when none runs.
void StopDebugServer();
// Serves what the client sent, now, on the thread that runs scripts (the
// tick below does it each frame).
void ServeDebugClient();

// The error handler's question for a script error on L (level 1 raised it):
// true when a client is attached, which then decides whether to stop, and
// the console stays closed.
bool OnScriptError(lua_State* L, const char* message);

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

// While a client is attached, print's text and log lines go to it as output,
// and pcall reports the errors it catches.
void StartCapturingOutput(lua_State* L);
void StopCapturingOutput(lua_State* L);

}  // namespace Dap
}  // namespace Qel
