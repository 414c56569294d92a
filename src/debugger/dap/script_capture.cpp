// What scripts' globals do while a client is attached: print's text and the
// log's lines also go to the client, and pcall reports the errors it
// catches (which thread runs is known from the VM's creation on,
// vm/vm_threads.h). The replacements are made and undone under protection;
// the replaced functions hold no C++ object, since what they call may raise.
#include <cstdio>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/log_manager.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/session.h"

namespace Qel {
namespace Dap {

// The session, for the replacements (debug_server.cpp owns it).
CSession* CurrentSession();

namespace {

const char* const kOriginalPrintKey = "Orvane.DebugServer.print";
const char* const kOriginalPcallKey = "Orvane.DebugServer.pcall";

// The thread that runs scripts, where the client attached.
std::thread::id scriptThread;

// Log lines of the thread that runs scripts go to the client; a game's other
// threads may log too, and the session is the script thread's alone.
class COutputListener : public CLogListener {
public:
    void messageLogged(const std::string& message, ELogMessageLevel, bool, const std::string&) override {
        CSession* session = CurrentSession();
        if (session == nullptr || std::this_thread::get_id() != scriptThread) return;
        try {
            session->SendOutput(message + "\n", "console");
        } catch (...) {
            // The line is in the log; the client does not get it.
        }
    }
};

COutputListener logListener;
bool listening = false;

void SendPrinted(const char* text, std::size_t length) noexcept {
    CSession* session = CurrentSession();
    if (session == nullptr) return;
    try {
        session->SendOutput(std::string(text, length), "stdout");
    } catch (...) {
        // Output that cannot be built is not sent; print itself went through.
    }
}

// print's text, made as the base library's print makes it (tostring of each
// argument, tabs between, a line end), goes to the client; the arguments
// go to the print the game had when the client attached (upvalue 1), which
// may be the base library's or the game's own. No C++ object lives in this
// frame: tostring and the game's print may raise.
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
    luaL_pushresult(&buffer);  /* the text, at count + 2 */
    if (lua_isfunction(L, lua_upvalueindex(1))) {
        lua_pushvalue(L, lua_upvalueindex(1));
        for (int i = 1; i <= count; ++i) lua_pushvalue(L, i);
        lua_call(L, count, 0);
        std::fflush(stdout);  // ahead of what the game writes on its other streams
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, count + 2, &length);
    SendPrinted(text, length);
    return 0;
}

// The message handler of the watching pcall: the session sees the error
// where it was raised, and the error value goes on unchanged.
int CaughtErrorHandler(lua_State* L) {
    CSession* session = CurrentSession();
    if (session != nullptr) {
        const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        try {
            session->OnCaughtError(L, message);
        } catch (...) {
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
// savedKey (and, with keepOriginal, as the replacement's upvalue);
// nothing when it is replaced already.
void ReplaceGlobal(lua_State* L, const char* name, const char* savedKey, lua_CFunction replacement,
                   bool keepOriginal) {
    lua_getfield(L, LUA_REGISTRYINDEX, savedKey);
    const bool replaced = !lua_isnil(L, -1);
    lua_pop(L, 1);  /* remove the saved function */
    if (replaced) return;
    lua_getglobal(L, name);
    if (keepOriginal) lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, savedKey);
    lua_pushcclosure(L, replacement, keepOriginal ? 1 : 0);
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

int ReplaceWork(lua_State* L, void*) {
    ReplaceGlobal(L, "print", kOriginalPrintKey, CapturingPrint, true);
    ReplaceGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall, false);
    return 0;
}

int RestoreWork(lua_State* L, void*) {
    RestoreGlobal(L, "print", kOriginalPrintKey, CapturingPrint);
    RestoreGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall);
    return 0;
}

}  // namespace

bool StartCapturingOutput(lua_State* L) noexcept {
    std::string error;
    if (!CallLuaWork(L, ReplaceWork, nullptr, 0, 0, error)) {
        CallLuaWork(L, RestoreWork, nullptr, 0, 0, error);  // what got replaced before the failure
        return false;
    }
    try {
        scriptThread = std::this_thread::get_id();
        if (!listening) CLogManager::GetSingleton().addListener(&logListener);
        listening = true;
    } catch (...) {
        // Log lines do not reach the client.
    }
    return true;
}

void StopCapturingOutput(lua_State* L) noexcept {
    try {
        if (listening) CLogManager::GetSingleton().removeListener(&logListener);
    } catch (...) {
    }
    listening = false;
    std::string error;
    CallLuaWork(L, RestoreWork, nullptr, 0, 0, error);
}

}  // namespace Dap
}  // namespace Qel
