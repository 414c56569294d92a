// The process's one debug session and what binds it to the host: the hook,
// the tick that serves requests between frames, and the capture of print and
// of log lines while a client is attached.
#include "debugger/dap/debug_server.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/log_manager.h"
#include "orvane/common/tick_mgr.h"
#include "base/log_line.h"
#include "debugger/dap/session.h"
#include "vm/vm_threads.h"

namespace Qel {
namespace Dap {

namespace {

CSession* session = nullptr;

const char* const kOriginalPrintKey = "Orvane.DebugServer.print";
const char* const kOriginalPcallKey = "Orvane.DebugServer.pcall";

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

class COutputListener : public CLogListener {
public:
    void messageLogged(const std::string& message, ELogMessageLevel, bool,
                       const std::string&) override {
        if (session != nullptr) session->SendOutput(message + "\n", "console");
    }
};

COutputListener logListener;

void SendPrinted(const char* text, std::size_t length) {
    if (session == nullptr) return;
    try {
        session->SendOutput(std::string(text, length), "stdout");
    } catch (const std::exception&) {
        // Output that cannot be built is not sent; print itself went through.
    }
}

// print as the base library defines it, whose text also goes to the client.
// No C++ object lives in this frame: tostring may raise.
int CapturingPrint(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    lua_getglobal(L, "tostring");
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, count + 1);  /* tostring */
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (lua_tostring(L, -1) == nullptr)
            return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if (i > 1) luaL_addchar(&buffer, '\t');
        luaL_addvalue(&buffer);
    }
    luaL_addchar(&buffer, '\n');
    luaL_pushresult(&buffer);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
    SendPrinted(text, length);
    return 0;
}

// The message handler of the watching pcall: the session sees the error
// where it was raised, and the error value goes on unchanged.
int CaughtErrorHandler(lua_State* L) {
    if (session != nullptr) {
        const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        try {
            session->OnCaughtError(L, message);
        } catch (const std::exception&) {
            // The error stands as it is.
        }
    }
    return 1;
}

// pcall as the base library defines it, run under CaughtErrorHandler, so that
// "All script errors" also stops at errors a script catches.
int WatchingPcall(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushcfunction(L, CaughtErrorHandler);
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);  /* the handler's slot holds the status */
    return lua_gettop(L);
}

// Replaces global name with replacement, keeping the original under
// savedKey; nothing when it is replaced already.
void ReplaceGlobal(lua_State* L, const char* name, const char* savedKey, lua_CFunction replacement) {
    lua_getfield(L, LUA_REGISTRYINDEX, savedKey);
    const bool replaced = !lua_isnil(L, -1);
    lua_pop(L, 1);  /* remove the saved function */
    if (replaced) return;
    lua_getglobal(L, name);
    lua_setfield(L, LUA_REGISTRYINDEX, savedKey);
    lua_pushcfunction(L, replacement);
    lua_setglobal(L, name);
}

// The original is given back only when the global is still the replacement:
// a script may have replaced it meanwhile, and its choice stands.
void RestoreGlobal(lua_State* L, const char* name, const char* savedKey, lua_CFunction replacement) {
    lua_getglobal(L, name);
    const bool ours = lua_tocfunction(L, -1) == replacement;
    lua_pop(L, 1);  /* remove the global */
    lua_getfield(L, LUA_REGISTRYINDEX, savedKey);
    if (ours && !lua_isnil(L, -1)) {
        lua_setglobal(L, name);
    } else {
        lua_pop(L, 1);  /* remove the saved function */
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, savedKey);
}

}  // namespace

int StartDebugServer(lua_State* L, int port, bool waitForClient) {
    if (L == nullptr) return 0;
    if (port < 0 || port > 65535) {
        LogLine("Debug server: port " + std::to_string(port) + " is not a TCP port");
        return 0;
    }
    if (session == nullptr) {
        void* storage = ::operator new(sizeof(CSession), std::nothrow);
        if (storage == nullptr) return 0;
        session = new (storage) CSession(L);
    }
    const int boundPort = session->Start(port, waitForClient);
    if (boundPort == 0) StopDebugServer();
    return boundPort;
}

void StartDebugServerFromEnvironment(lua_State* L) {
    const char* text = std::getenv("ORVANE_DEBUG_PORT");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) {
        LogLine(std::string("Debug server: ORVANE_DEBUG_PORT is not a port number: ") + text);
        return;
    }
    StartDebugServer(L, static_cast<int>(port), false);
}

void StopDebugServer() {
    if (session == nullptr) return;
    CSession* ending = session;
    ending->Stop();
    SetCallFilter(nullptr);
    session = nullptr;
    ending->~CSession();
    ::operator delete(ending);
}

void ServeDebugClient() {
    if (session != nullptr) session->Poll(nullptr);
}

bool OnScriptError(lua_State* L, const char* message) {
    if (session == nullptr) return false;
    try {
        return session->OnScriptError(L, message);
    } catch (const std::exception&) {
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
    } catch (const std::exception&) {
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

void StartCapturingOutput(lua_State* L) {
    CLogManager::GetSingleton().addListener(&logListener);
    ReplaceGlobal(L, "print", kOriginalPrintKey, CapturingPrint);
    ReplaceGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall);
}

void StopCapturingOutput(lua_State* L) {
    CLogManager::GetSingleton().removeListener(&logListener);
    RestoreGlobal(L, "print", kOriginalPrintKey, CapturingPrint);
    RestoreGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall);
}

void KeepServingBetweenFrames() {
    if (serveTick.luaState == nullptr || serving) return;
    serving = GetTickMgr()->AddTick(0, &serveTick);
}

}  // namespace Dap
}  // namespace Qel
