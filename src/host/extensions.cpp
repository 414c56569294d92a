// The extension table that orvane/OrvaneExtensions.h reaches through the Lua
// registry, and the process-wide settings behind it.
#include "host/extensions.h"

#include "debugger/dap/debug_server.h"

namespace Qel {

namespace {

ErrorObserverSlot errorObserver = {nullptr, nullptr};

const char* ExtensionVersion() { return ORVANE_VERSION; }

void ExtensionSetErrorObserver(ScriptErrorObserver observer, void* userData) {
    errorObserver.observer = observer;
    errorObserver.userData = observer != nullptr ? userData : nullptr;
}

// The process has one VM: the server debugs the host's.
int ExtensionStartDebugServer(int port, bool waitForClient) {
    IOrvane* host = GetOrvaneSingleton();
    return host != nullptr ? Dap::StartDebugServer(host->GetLuaState(), port, waitForClient) : 0;
}

void ExtensionStopDebugServer() { Dap::StopDebugServer(); }

const OrvaneExtensions kExtensions = {
    sizeof(OrvaneExtensions),
    ExtensionVersion,
    ExtensionSetErrorObserver,
    ExtensionStartDebugServer,
    ExtensionStopDebugServer,
};

}  // namespace

void PublishExtensions(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<OrvaneExtensions*>(&kExtensions));
    lua_setfield(L, LUA_REGISTRYINDEX, ORVANE_EXTENSIONS_KEY);
}

const ErrorObserverSlot& GetErrorObserver() { return errorObserver; }

}  // namespace Qel
