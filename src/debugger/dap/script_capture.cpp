// What scripts' globals do while a client is attached: print's text and the
// log's lines also go to the client, pcall reports the errors it catches,
// new coroutines get the hook, and coroutine.resume and the functions of
// coroutine.wrap tell the session which thread runs. The replacements are
// made and undone under protection; the replaced functions hold no C++
// object, since the originals they call may raise.
#include <cstdio>
#include <string>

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

class COutputListener : public CLogListener {
public:
    void messageLogged(const std::string& message, ELogMessageLevel, bool, const std::string&) override {
        CSession* session = CurrentSession();
        if (session == nullptr) return;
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

lua_State* EnterThread(lua_State* thread) {
    CSession* session = CurrentSession();
    return session != nullptr && thread != nullptr ? session->EnterThread(thread) : nullptr;
}

void LeaveThread(lua_State* thread, lua_State* previous) {
    CSession* session = CurrentSession();
    if (session != nullptr && thread != nullptr) session->LeaveThread(previous);
}

// coroutine.create and coroutine.wrap, whose new threads get the session's
// hook: a thread inherits its maker's, and the main thread may have none.
// The original function is the closure's upvalue. No C++ object lives in
// these frames: the original may raise.
int WatchingCreate(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    PrepareNewThread(lua_tothread(L, -1));
    return 1;
}

// Calls the original (upvalue 1) with the arguments, with thread as the
// running one. An error is raised as the original raises it when a script
// calls it: with the caller's position in front, which the original, called
// from here, sees as a native frame and leaves out.
int CallWithRunningThread(lua_State* L, lua_State* thread) {
    lua_State* previous = EnterThread(thread);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    LeaveThread(thread, previous);
    if (status == 0) return lua_gettop(L);
    if (status == LUA_ERRRUN && lua_isstring(L, -1)) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// The function that coroutine.wrap made (upvalue 1) and its thread (2).
int WatchingWrapped(lua_State* L) {
    return CallWithRunningThread(L, lua_tothread(L, lua_upvalueindex(2)));
}

int WatchingWrap(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    if (lua_getupvalue(L, -1, 1) == nullptr) return 1;  /* not the base library's */
    PrepareNewThread(lua_tothread(L, -1));
    lua_pushcclosure(L, WatchingWrapped, 2);  /* the wrapped function and its thread */
    return 1;
}

// coroutine.resume. The argument is checked here, so that its error names
// the function as the script called it.
int WatchingResume(lua_State* L) {
    lua_State* thread = lua_tothread(L, 1);
    luaL_argcheck(L, thread != nullptr, 1, "coroutine expected");
    return CallWithRunningThread(L, thread);
}

// Replaces coroutine[name] with replacement closed over the original; the
// original comes back only if the field still holds the replacement.
void ReplaceCoroutineFunction(lua_State* L, const char* name, lua_CFunction replacement) {
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != replacement) {
            lua_pushcclosure(L, replacement, 1);
            lua_setfield(L, -2, name);
        } else {
            lua_pop(L, 1);  /* remove the field */
        }
    }
    lua_pop(L, 1);  /* remove coroutine */
}

void RestoreCoroutineFunction(lua_State* L, const char* name, lua_CFunction replacement) {
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_tocfunction(L, -1) == replacement && lua_getupvalue(L, -1, 1) != nullptr) {
            lua_setfield(L, -3, name);
        }
        lua_pop(L, 1);  /* remove the field */
    }
    lua_pop(L, 1);  /* remove coroutine */
}

int ReplaceWork(lua_State* L, void*) {
    ReplaceGlobal(L, "print", kOriginalPrintKey, CapturingPrint, true);
    ReplaceGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall, false);
    ReplaceCoroutineFunction(L, "create", WatchingCreate);
    ReplaceCoroutineFunction(L, "wrap", WatchingWrap);
    ReplaceCoroutineFunction(L, "resume", WatchingResume);
    return 0;
}

int RestoreWork(lua_State* L, void*) {
    RestoreGlobal(L, "print", kOriginalPrintKey, CapturingPrint);
    RestoreGlobal(L, "pcall", kOriginalPcallKey, WatchingPcall);
    RestoreCoroutineFunction(L, "create", WatchingCreate);
    RestoreCoroutineFunction(L, "wrap", WatchingWrap);
    RestoreCoroutineFunction(L, "resume", WatchingResume);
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
