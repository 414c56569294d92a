// CallProtected and the report of the failures that Lua 5.1 raises without
// calling the message handler (LUA_ERRMEM, LUA_ERRERR).
#include "report/protected_call.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "host/log_line.h"
#include "host/vm_context.h"
#include "report/crash_report.h"
#include "report/error_observer_call.h"
#include "report/error_text.h"

namespace Qel {

int CallProtected(lua_State* L, int argumentCount, int errorHandlerRef) noexcept {
    const int functionIndex = lua_gettop(L) - argumentCount;
    lua_rawgeti(L, LUA_REGISTRYINDEX, errorHandlerRef);  // allocates nothing
    int handlerIndex = functionIndex;
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_insert(L, functionIndex);  /* handler under the function */
    } else {
        lua_pop(L, 1);  /* not a function: run without one, report here */
        handlerIndex = 0;
    }
    const int status = lua_pcall(L, argumentCount, 0, handlerIndex);
    if (status != 0 && (status != LUA_ERRRUN || handlerIndex == 0)) ReportUnhandledError(L, status);
    lua_settop(L, functionIndex - 1);  /* the error and the handler */
    return status;
}

void ReportUnhandledError(lua_State* L, int status) noexcept {
    char buffer[kErrorTextBufferSize];
    const char* message = ErrorText(L, -1, buffer);
    const int action = NotifyErrorObserver(L, message, status);
    if (action != kScriptErrorQuiet) {
        std::printf("%s\n", message);
        std::fflush(stdout);
    }
    LogLine(message);
    if (action != kScriptErrorDefault || IsDebugModeOn(L)) return;
    ReportCrash(L, message);
}

}  // namespace Qel
