// The process's one debug session and what binds it to the host: starting
// and stopping it (by call or by the environment), the hook, and the tick
// that serves requests between frames. Nothing here lets an exception out.
#include "debugger/dap/debug_server.h"

#include <cstdlib>
#include <new>
#include <string>

#include "orvane/common/tick_mgr.h"
#include "base/log_line.h"
#include "debugger/dap/session.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

namespace {

CSession* session = nullptr;
int sessionPort = 0;

// What the environment asked for when the host was made, until the host's
// first script run starts it.
struct EnvironmentRequest {
    lua_State* L = nullptr;
    bool refused = false;
    bool startedIt = false;  // the running server is the environment's
};
EnvironmentRequest environment;
ServerSettings* requestedSettings = nullptr;

// Serves the client each frame. It steps aside when it is the only tick
// left, so that a frame loop that ends with the scripts' ticks still ends;
// the hook registers it again when scripts run.
bool serving = false;  // the serve tick is registered

class CServeTick : public CTick {
public:
    lua_State* luaState = nullptr;
    void OnTick() override {
        if (session != nullptr) session->Poll(luaState);
        if (GetTickMgr()->GetRegisteredTickCount() == 1) {
            GetTickMgr()->RemoveTick(this);
            serving = false;
        }
    }
};

CServeTick serveTick;

// "HOST:PORT" with a port from 1 to 65535.
bool ParseHostAndPort(const std::string& text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    char* end = nullptr;
    const long number = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || number < 1 || number > 65535) return false;
    host = text.substr(0, colon);
    port = static_cast<int>(number);
    return true;
}

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The settings the environment asks for; false, logged, when it asks for
// none or for one it spells wrong.
bool SettingsFromEnvironment(ServerSettings& settings) {
    const char* port = Variable("ORVANE_DEBUG_PORT");
    const char* connect = Variable("ORVANE_DEBUG_CONNECT");
    const char* listen = Variable("ORVANE_DEBUG_LISTEN");
    const char* token = Variable("ORVANE_DEBUG_TOKEN");
    if (token != nullptr) settings.token = token;
    if (connect != nullptr) {
        if (!ParseHostAndPort(connect, settings.connection.connectHost, settings.connection.port)) {
            LogLine(std::string("Debug server: ORVANE_DEBUG_CONNECT is not HOST:PORT: ") + connect);
            return false;
        }
        return true;
    }
    if (port == nullptr) return false;
    char* end = nullptr;
    const long number = std::strtol(port, &end, 10);
    if (*end != '\0' || number < 0 || number > 65535) {
        LogLine(std::string("Debug server: ORVANE_DEBUG_PORT is not a port number: ") + port);
        return false;
    }
    settings.connection.port = static_cast<int>(number);
    if (listen != nullptr) settings.connection.listenAddress = listen;
    return true;
}

void EndSession(const int* exitCode) noexcept {
    if (session == nullptr) return;
    CSession* ending = session;
    try {
        ending->Stop(exitCode);
    } catch (...) {
        // What could not be said is not said; the session ends all the same.
    }
    SetCallFilter(nullptr);
    session = nullptr;
    sessionPort = 0;
    environment.startedIt = false;
    ending->~CSession();
    ::operator delete(ending);
}

}  // namespace

CSession* CurrentSession() { return session; }

int StartDebugServer(lua_State* L, const ServerSettings& settings) noexcept {
    if (L == nullptr) return 0;
    if (session != nullptr) return sessionPort;
    const int port = settings.connection.port;
    if (port < 0 || port > 65535) {
        LogLine("Debug server: port " + std::to_string(port) + " is not a TCP port");
        return 0;
    }
    try {
        void* storage = ::operator new(sizeof(CSession), std::nothrow);
        if (storage == nullptr) {
            LogLine("Debug server: cannot start: not enough memory; the game runs on without it");
            return 0;
        }
        try {
            session = new (storage) CSession(L);
        } catch (...) {
            ::operator delete(storage);
            throw;
        }
        sessionPort = session->Start(settings);
    } catch (...) {
        LogLine("Debug server: cannot start: not enough memory; the game runs on without it");
        sessionPort = 0;
    }
    if (sessionPort == 0) EndSession(nullptr);
    return sessionPort;
}

int StartDebugServer(lua_State* L, int port, bool waitForClient) noexcept {
    try {
        ServerSettings settings;
        settings.connection.port = port;
        settings.waitForClient = waitForClient;
        return StartDebugServer(L, settings);
    } catch (...) {
        LogLine("Debug server: cannot start: not enough memory; the game runs on without it");
        return 0;
    }
}

bool StartDebugServerWithLink(lua_State* L, IClientLink& link) noexcept {
    if (L == nullptr || session != nullptr) return false;
    void* storage = ::operator new(sizeof(CSession), std::nothrow);
    if (storage == nullptr) return false;
    try {
        session = new (storage) CSession(L);
    } catch (...) {
        ::operator delete(storage);
        return false;
    }
    sessionPort = 1;  // no port: a second start is told the server runs
    if (!session->StartWithLink(link)) {
        EndSession(nullptr);
        return false;
    }
    StartServingBetweenFrames(L);
    return true;
}

void ReadDebugEnvironment(lua_State* L) noexcept {
    if (environment.refused || L == nullptr) return;
    try {
        ServerSettings settings;
        if (!SettingsFromEnvironment(settings)) return;
        delete requestedSettings;
        requestedSettings = new ServerSettings(settings);
        environment.L = L;
    } catch (...) {
        LogLine("Debug server: cannot read the environment: not enough memory");
    }
}

void StartRequestedDebugServer() noexcept {
    if (requestedSettings == nullptr) return;
    ServerSettings* settings = requestedSettings;
    requestedSettings = nullptr;
    if (!environment.refused && session == nullptr) {
        environment.startedIt = StartDebugServer(environment.L, *settings) != 0;
    }
    delete settings;
}

void RefuseDebugEnvironment() noexcept {
    environment.refused = true;
    delete requestedSettings;
    requestedSettings = nullptr;
    if (environment.startedIt) {
        LogLine("Debug server: the host refuses the debug environment variables; the server stops");
        EndSession(nullptr);
    }
}

void StopDebugServer(const int* exitCode) noexcept {
    delete requestedSettings;  // a host released before it ran a script
    requestedSettings = nullptr;
    EndSession(exitCode);
}

void ServeDebugClient() noexcept {
    if (session != nullptr) session->Poll(nullptr);
}

bool OnScriptError(lua_State* L, const char* message) noexcept {
    if (session == nullptr) return false;
    try {
        return session->OnScriptError(L, message);
    } catch (...) {
        return false;
    }
}

namespace {

// Everything but the first test, out of line so that the first test runs
// before any frame is set up.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void HandleHookEvent(lua_State* L, lua_Debug* ar) {
    if (session == nullptr) {
        // A thread still hooked when the server stopped: an interrupt armed
        // on it is served, and the hook goes.
        if (ar->event == LUA_HOOKCOUNT) {
            ServeInterrupts(L, ar);
        } else {
            SetThreadHook(L, DebugHook, 0);
        }
        return;
    }
    try {
        session->OnHook(L, ar);
    } catch (...) {
        // Nothing may leave the hook; the event is let pass.
    }
}

const CBreakPointFilter* callFilter = nullptr;

}  // namespace

void SetCallFilter(const CBreakPointFilter* filter) { callFilter = filter; }

// Running to breakpoints, nearly every event is a call that passes at the
// first test: a few loads and compares, no call.
void DebugHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCALL) {
        const CBreakPointFilter* filter = callFilter;
        if (filter != nullptr && filter->PassesReadyCall(L)) return;
    }
    HandleHookEvent(L, ar);
}

void StartServingBetweenFrames(lua_State* L) {
    serveTick.luaState = L;
    KeepServingBetweenFrames();
}

void StopServingBetweenFrames() {
    if (serving) GetTickMgr()->RemoveTick(&serveTick);
    serving = false;
    serveTick.luaState = nullptr;
}

void KeepServingBetweenFrames() {
    if (serveTick.luaState == nullptr || serving) return;
    try {
        serving = GetTickMgr()->AddTick(0, &serveTick);
    } catch (...) {
        serving = false;  // the hook tries again
    }
}

}  // namespace Dap
}  // namespace Qel
