// The debug server's client in the benchmarks: this program, speaking the
// protocol over the loopback to a server in the same process, which it
// serves itself while it waits for each response.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace OrvaneBench {

// Starts the server for L's VM when none runs and attaches a client that
// has initialized, attached (source root /bench) and finished its
// configuration; false when any of it failed.
bool AttachClient(lua_State* L);
// Sends one request (arguments: JSON text) and serves it until its
// response is back; false when none came.
bool Request(const std::string& command, const std::string& arguments);
// The breakpoints of the file of a chunk named "@name" below /bench, a JSON
// array of breakpoints.
bool SetBreakPointsOf(const char* chunkName, const std::string& breakpoints);
// The client disconnects, when one is attached; with stopServer the server
// stops too.
void DetachClient(bool stopServer);
bool IsClientAttached();

}  // namespace OrvaneBench
