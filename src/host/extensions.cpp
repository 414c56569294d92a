// The extension table that orvane/OrvaneExtensions.h reaches through the Lua
// registry, and the process-wide settings behind it.
#include "host/extensions.h"

namespace Qel {

namespace {

ErrorObserverSlot errorObserver = {nullptr, nullptr};

const char* ExtensionVersion() { return ORVANE_VERSION; }

void ExtensionSetErrorObserver(ScriptErrorObserver observer, void* userData) {
    errorObserver.observer = observer;
    errorObserver.userData = observer != nullptr ? userData : nullptr;
}

int ExtensionStartDebugServer(int, bool) { return 0; }

void ExtensionStopDebugServer() {}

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
