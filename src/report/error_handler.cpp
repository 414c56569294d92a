// LuaErrorHandler: the message handler of every protected call the library
// makes. It prints the error and then opens the console debugger (debug
// mode) or writes the crash report (report mode).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>

#include "orvane/Orvane.h"
#include "debugger/dap/debug_server.h"
#include "debugger/debugger.h"
#include "host/orvane.h"
#include "report/crash_report.h"

namespace {

// The text of the error value at the top of the stack; a number is
// converted in place, and a value without text gets a description.
const char* ErrorText(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    if (text != nullptr) return text;
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
    lua_replace(L, -2);
    return lua_tostring(L, -1);
}

}  // namespace

extern "C" ORVANE_API int LuaErrorHandler(lua_State* L) {
    const char* message = ErrorText(L);
    std::printf("%s\n", message);
    std::fflush(stdout);  // ahead of the reporter's output and of the console
    Qel::COrvane* host = Qel::GetHostFromState(L);
    if (host != nullptr && !host->GetDebugMode()) {
        // The message stays on the stack while the report is written, and is
        // the handler's result if the reporter could not be started.
        Qel::ReportCrash(L, message);
        return 1;
    }
    // An attached IDE takes the place of the console.
    if (Qel::Dap::OnScriptError(L, message)) {
        lua_settop(L, -2);  /* remove the error value */
        return 0;
    }
    lua_settop(L, -2);  /* remove the error value */
    // Debug mode: the console at the point of the error; when the developer
    // resumes, the protected call ends with its error as usual.
    if (host != nullptr) {
        if (Qel::CLuaDebugger* debugger = host->CreateDebugger(L)) debugger->CommandLoop();
    }
    return 0;
}
