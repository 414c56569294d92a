// CallProtected and the report of the failures that Lua 5.1 raises without
// calling the message handler (LUA_ERRMEM, LUA_ERRERR).
#include "report/protected_call.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "base/error_text.h"
#include "base/log_line.h"
#include "report/crash_report.h"
#include "report/error_observer_call.h"
#include "report/report_links.h"

namespace Qel {

int PushErrorHandler(lua_State* L, int errorHandlerRef) noexcept {
    lua_rawgeti(L, LUA_REGISTRYINDEX, errorHandlerRef);
    return lua_gettop(L);
}

int CallProtected(lua_State* L, int handlerIndex, int argumentCount) noexcept {
    // A slot that no longer holds a function (the registry is reachable from
    // scripts) is no handler: the failure is then reported here.
    const bool handled = lua_type(L, handlerIndex) == LUA_TFUNCTION;
    const int status = lua_pcall(L, argumentCount, 0, handled ? handlerIndex : 0);
    if (status != 0 && (status != LUA_ERRRUN || !handled)) ReportUnhandledError(L, status);
    lua_settop(L, handlerIndex - 1);  /* the error and the handler */
    return status;
}

int CallProtectedKeepingResults(lua_State* L, int argumentCount, int resultCount,
                                int errorHandlerRef) noexcept {
    const int functionIndex = lua_gettop(L) - argumentCount;
    PushErrorHandler(L, errorHandlerRef);
    lua_insert(L, functionIndex);  /* the handler below the function */
    const bool handled = lua_type(L, functionIndex) == LUA_TFUNCTION;
    const int status = lua_pcall(L, argumentCount, resultCount, handled ? functionIndex : 0);
    if (status != 0 && (status != LUA_ERRRUN || !handled)) ReportUnhandledError(L, status);
    lua_remove(L, functionIndex);  /* the handler, below the results or the error */
    return status;
}

void ReportUnhandledError(lua_State* L, int status) noexcept {
    char buffer[kErrorTextBufferSize];
    const char* message = ErrorText(L, -1, buffer);
    const int action = NotifyErrorObserver(L, message, status, false);
    if (action != kScriptErrorQuiet) {
        std::printf("%s\n", message);
        std::fflush(stdout);
    }
    LogLine(message);
    if (action != kScriptErrorDefault || GetReportLinks().isDebugModeOn(L)) return;
    ReportCrash(L, message);
}

}  // namespace Qel
