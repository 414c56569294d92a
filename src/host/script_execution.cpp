// Running Lua code on the host's main state: DoString, DoFile and
// AddSearchPath. Every run is protected, with LuaErrorHandler as the message
// handler; only load failures are reported here, through the log.
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host/orvane.h"
#include "lua/lua_ex.h"
#include "texts/texts.h"

namespace Qel {

namespace {

// Runs the chunk that sits just above the handler at handlerIndex, dropping
// the call's status: the handler has dealt with any runtime error.
void RunLoadedChunk(lua_State* L, int handlerIndex) { lua_pcall(L, 0, 0, handlerIndex); }

const char* DoFileFailureText(int status) {
    switch (status) {
        case LUA_ERRSYNTAX: return Texts::kDoFileSyntaxError;
        case LUA_ERRMEM: return Texts::kDoFileMemoryError;
        case LUA_ERRFILE: return Texts::kDoFileNotFound;
        default: return nullptr;
    }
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

// The statement text that the search path extension stands for; it is what
// the log shows when a path is refused.
std::string SearchPathStatement(const std::string& path) {
    std::string doubled = path;
    for (std::string::size_type at = doubled.find('\\'); at != std::string::npos;
         at = doubled.find('\\', at + 2))
        doubled.insert(at, 1, '\\');
    return "package.path= package.path .. \";" + doubled + "\"";
}

}  // namespace

void COrvane::DoString(const char* chunk) {
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    const int handlerIndex = lua_gettop(L);
    if (chunk != nullptr && luaL_loadstring(L, chunk) == 0) {
        RunLoadedChunk(L, handlerIndex);
    } else {
        LogLine(std::string("luaL_loadstring Failed: ") + (chunk != nullptr ? chunk : ""));
    }
    lua_settop(L, top);
}

int COrvane::DoFile(const char* fileName) {
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    const int handlerIndex = lua_gettop(L);
    // A null name would make the loader read standard input; a host never
    // means that, so it counts as a file that cannot be opened.
    const int status = fileName != nullptr ? luaex_loadfile(L, fileName) : LUA_ERRFILE;
    if (status == 0) {
        RunLoadedChunk(L, handlerIndex);
    } else if (const char* failure = DoFileFailureText(status)) {
        LogLine(failure);
    }
    lua_settop(L, top);
    return status;
}

void COrvane::AddSearchPath(const char* path) {
    const std::string pathTemplate = path != nullptr ? path : "";
    // The path is handed to Lua as a value, never as source text, so that no
    // path can change what code runs. Paths that could not stand inside a
    // quoted Lua string are still refused, as a statement holding them would
    // not compile.
    if (pathTemplate.find_first_of("\"\r\n") != std::string::npos) {
        LogLine("luaL_loadstring Failed: " + SearchPathStatement(pathTemplate));
        return;
    }
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    const int handlerIndex = lua_gettop(L);
    lua_pushcclosure(L, AppendToPackagePath, 0);
    lua_pushlstring(L, pathTemplate.data(), pathTemplate.size());
    lua_pcall(L, 1, 0, handlerIndex);
    lua_settop(L, top);
}

}  // namespace Qel
