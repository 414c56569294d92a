// Running Lua code on the host's main state: DoString, DoFile and
// AddSearchPath. Every run goes through the library's protected call; only
// load failures are reported here, through the log: the fixed failure line
// (Texts), then Lua's own message.
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/error_text.h"
#include "debugger/dap/debug_server.h"
#include "host/orvane.h"
#include "lua/lua_ex.h"
#include "report/protected_call.h"
#include "texts/texts.h"

namespace Qel {

namespace {

// Logs a load failure: the given line (when there is one), then the load
// error's message at the top of L, which says what and where.
void LogLoadFailure(lua_State* L, const char* line) {
    if (line == nullptr) return;
    LogLine(line);
    char buffer[kErrorTextBufferSize];
    LogLine(ErrorText(L, -1, buffer));
}

// "luaL_loadstring Failed: " and the chunk, then Lua's message. Nothing is
// logged when memory runs out while the line is built.
void LogChunkLoadFailure(lua_State* L, const char* chunk) {
    try {
        const std::string line = std::string("luaL_loadstring Failed: ") + chunk;
        LogLoadFailure(L, line.c_str());
    } catch (const std::bad_alloc&) {
    }
}

const char* DoFileFailureText(int status) {
    switch (status) {
        case LUA_ERRSYNTAX: return Texts::kDoFileSyntaxError;
        case LUA_ERRMEM: return Texts::kDoFileMemoryError;
        case LUA_ERRFILE: return Texts::kDoFileNotFound;
        default: return nullptr;
    }
}

// The loader builds the chunk name and its messages as Lua strings, which
// raise a memory error outside any protected call when called from the host
// application; so DoFile loads under lua_cpcall. lua_cpcall keeps no result,
// so the chunk (or the message) comes back through a registry slot.
struct FileLoad {
    const char* fileName;
    int status;
};

char loadResultKey;  // its address keys the registry slot

int LoadFileInProtectedFrame(lua_State* L) {
    FileLoad* load = static_cast<FileLoad*>(lua_touserdata(L, 1));
    load->status = luaex_loadfile(L, load->fileName);  /* chunk or message */
    lua_pushlightuserdata(L, &loadResultKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// luaex_loadfile's contract (status, one value pushed), and LUA_ERRMEM with
// Lua's message when even the load's own strings could not be made.
int LoadFileProtected(lua_State* L, const char* fileName) {
    FileLoad load = {fileName, 0};
    const int status = lua_cpcall(L, LoadFileInProtectedFrame, &load);
    if (status != 0) return status;  // the error is on the stack
    lua_pushlightuserdata(L, &loadResultKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &loadResultKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);  /* an existing key: allocates nothing */
    return load.status;
}

// package.path = package.path .. ";" .. path, run protected so that a
// package.path that cannot be extended (say, set to nil by a script) is a
// script error like any other.
int AppendToPackagePath(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "package");   /* path, package */
    lua_getfield(L, -1, "path");                    /* path, package, old */
    lua_pushliteral(L, ";");
    lua_pushvalue(L, 1);
    lua_concat(L, 3);                               /* path, package, new */
    lua_setfield(L, -2, "path");
    return 0;
}

struct PathAppend {
    const char* path;
    std::size_t length;
    int errorHandlerRef;
};

int RunPathAppend(lua_State* L) {
    const PathAppend* append = static_cast<const PathAppend*>(lua_touserdata(L, 1));
    const int handlerIndex = PushErrorHandler(L, append->errorHandlerRef);
    lua_pushcclosure(L, AppendToPackagePath, 0);
    lua_pushlstring(L, append->path, append->length);
    CallProtected(L, handlerIndex, 1);
    return 0;
}

// The statement text that the search path extension stands for; it is what
// the log shows when a path is refused.
std::string SearchPathStatement(const std::string& path) {
    std::string doubled = path;
    for (std::string::size_type at = doubled.find('\\'); at != std::string::npos;
         at = doubled.find('\\', at + 2))
        doubled.insert(at, 1, '\\');
    return "package.path= package.path .. \";" + doubled + "\"";
}

void LogRefusedSearchPath(const char* path) noexcept {
    try {
        LogLine("luaL_loadstring Failed: " + SearchPathStatement(path));
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void COrvane::DoString(const char* chunk) {
    Dap::StartRequestedDebugServer();  // what ORVANE_DEBUG_PORT asked for, unless refused
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    if (chunk == nullptr) {
        LogLine("luaL_loadstring Failed: ");
        return;
    }
    const int handlerIndex = PushErrorHandler(L, errorHandlerRef);
    if (luaL_loadstring(L, chunk) == 0) {
        CallProtected(L, handlerIndex, 0);  // the handler dealt with any error
    } else {
        LogChunkLoadFailure(L, chunk);
    }
    lua_settop(L, top);
}

int COrvane::DoFile(const char* fileName) {
    Dap::StartRequestedDebugServer();
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    // A null name would make the loader read standard input; a host never
    // means that, so it counts as a file that cannot be opened.
    if (fileName == nullptr) {
        LogLine(DoFileFailureText(LUA_ERRFILE));
        return LUA_ERRFILE;
    }
    const int handlerIndex = PushErrorHandler(L, errorHandlerRef);
    const int status = LoadFileProtected(L, fileName);
    if (status == 0) {
        CallProtected(L, handlerIndex, 0);  // a runtime error is not a load failure
    } else {
        LogLoadFailure(L, DoFileFailureText(status));
    }
    lua_settop(L, top);
    return status;
}

void COrvane::AddSearchPath(const char* path) {
    if (path == nullptr) path = "";
    // The path is handed to Lua as a value, never as source text, so that no
    // path can change what code runs. Paths that could not stand inside a
    // quoted Lua string are still refused, as a statement holding them would
    // not compile.
    if (std::strpbrk(path, "\"\r\n") != nullptr) {
        LogRefusedSearchPath(path);
        return;
    }
    // The closure and the string are made inside a protected call, so that
    // running out of memory here is reported, never a panic.
    PathAppend append = {path, std::strlen(path), errorHandlerRef};
    const int status = lua_cpcall(luaState, RunPathAppend, &append);
    if (status != 0) {
        ReportUnhandledError(luaState, status);
        lua_pop(luaState, 1);
    }
}

}  // namespace Qel
