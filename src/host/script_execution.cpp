// Running Lua code on the host's main state: DoString, DoFile and
// AddSearchPath. Every run goes through the library's protected call; only
// load failures are reported here: to the error observer, and to the log as
// the fixed failure line (Texts), then Lua's own message.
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
#include "host/profiling.h"
#include "lua/lua_ex.h"
#include "report/error_capture.h"
#include "report/error_observer_call.h"
#include "report/protected_call.h"
#include "texts/texts.h"

namespace Qel {

namespace {

// Reports a load failure, with the load error's message at the top of L: to
// the error observer (and so to the open capture), and to the log as the
// given line (when there is one) followed by the message, which says what
// and where.
void ReportLoadFailure(lua_State* L, int status, const char* line) {
    char buffer[kErrorTextBufferSize];
    const char* message = ErrorText(L, -1, buffer);
    NotifyErrorObserver(L, message, status, true);  // nothing ran: the action is moot
    if (line == nullptr) return;
    LogLine(line);
    LogLine(message);
}

// "luaL_loadstring Failed: " and the chunk, then Lua's message. Nothing is
// logged when memory runs out while the line is built.
void ReportChunkLoadFailure(lua_State* L, int status, const char* chunk) {
    std::string line;
    try {
        line = std::string("luaL_loadstring Failed: ") + chunk;
    } catch (const std::bad_alloc&) {
    }
    ReportLoadFailure(L, status, line.empty() ? nullptr : line.c_str());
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

// Loads a chunk with load (which returns the status and pushes the chunk
// or the message) and runs it protected, or reports the load failure with
// reportLoadFailure; restores the stack top. The capture takes the message
// of whatever is reported meanwhile: the load failure, or the error that
// ended the run.
template <typename Load, typename ReportLoadFailure>
ChunkOutcome RunChunk(lua_State* L, int errorHandlerRef, TextBuffer message, Load load,
                      ReportLoadFailure reportLoadFailure) {
    const int top = lua_gettop(L);
    const int handlerIndex = PushErrorHandler(L, errorHandlerRef);
    CErrorCapture capture(message);
    ChunkOutcome outcome = {load(L), false};
    if (outcome.status == 0) {
        outcome = {CallProtected(L, handlerIndex, 0), true};  // the handler dealt with any error
    } else {
        reportLoadFailure(L, outcome.status);
    }
    lua_settop(L, top);
    if (outcome.status == 0) CopyToBuffer("", message);  // errors the run caught itself
    return outcome;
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

// A DoString span's name: the chunk's first line, cut short. Only made
// while a profile runs.
std::string ChunkLabel(const char* chunk) {
    if (!IsProfiling()) return std::string();
    std::string line(chunk, std::strcspn(chunk, "\r\n"));
    if (line.size() > 40) line = line.substr(0, 37) + "...";
    return line;
}

}  // namespace

void COrvane::DoString(const char* chunk) { RunString(chunk, TextBuffer{nullptr, 0}); }

int COrvane::DoFile(const char* fileName) {
    const ChunkOutcome outcome = RunFile(fileName, TextBuffer{nullptr, 0});
    return outcome.loaded ? 0 : outcome.status;  // a runtime error is not a load failure
}

ChunkOutcome COrvane::RunString(const char* chunk, TextBuffer message) {
    Dap::StartRequestedDebugServer();  // what ORVANE_DEBUG_PORT asked for, unless refused
    CopyToBuffer("", message);
    if (chunk == nullptr) {
        LogLine("luaL_loadstring Failed: ");
        CopyToBuffer("no chunk", message);
        return {LUA_ERRSYNTAX, false};
    }
    LoadSpanBegins("DoString", ChunkLabel(chunk).c_str());
    const ChunkOutcome outcome = RunChunk(
        luaState, errorHandlerRef, message, [chunk](lua_State* L) { return luaL_loadstring(L, chunk); },
        [chunk](lua_State* L, int status) { ReportChunkLoadFailure(L, status, chunk); });
    LoadSpanEnds();
    return outcome;
}

ChunkOutcome COrvane::RunFile(const char* fileName, TextBuffer message) {
    Dap::StartRequestedDebugServer();
    CopyToBuffer("", message);
    // A null name would make the loader read standard input; a host never
    // means that, so it counts as a file that cannot be opened.
    if (fileName == nullptr) {
        LogLine(DoFileFailureText(LUA_ERRFILE));
        CopyToBuffer("no file name", message);
        return {LUA_ERRFILE, false};
    }
    LoadSpanBegins("DoFile", fileName);
    const ChunkOutcome outcome = RunChunk(
        luaState, errorHandlerRef, message,
        [fileName](lua_State* L) { return LoadFileProtected(L, fileName); },
        [](lua_State* L, int status) { ReportLoadFailure(L, status, DoFileFailureText(status)); });
    LoadSpanEnds();
    return outcome;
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
