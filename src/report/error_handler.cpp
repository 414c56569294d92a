// LuaErrorHandler: the message handler of every protected call the library
// makes. It tells the host application's observer, prints the error, and
// then opens the console debugger (debug mode) or writes the crash report
// (report mode). Nothing it calls may throw or raise past it.
extern "C" {
#include <lua.h>
}

#include <cstdio>

#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"
#include "base/error_text.h"
#include "report/crash_report.h"
#include "report/error_observer_call.h"
#include "report/report_links.h"

extern "C" ORVANE_API int LuaErrorHandler(lua_State* L) {
    // Called with no argument (a script may call it so), the error is nil;
    // the slots below this frame are never touched.
    if (lua_gettop(L) == 0) lua_pushnil(L);
    char buffer[Qel::kErrorTextBufferSize];
    const char* message = Qel::ErrorText(L, -1, buffer);
    const int action = Qel::NotifyErrorObserver(L, message, LUA_ERRRUN, false);
    if (action != Qel::kScriptErrorQuiet) {
        std::printf("%s\n", message);
        std::fflush(stdout);  // ahead of the reporter's output and of the console
    }
    // Skipped, the error value is the call's error.
    if (action != Qel::kScriptErrorDefault) return 1;
    const Qel::ReportLinks& links = Qel::GetReportLinks();
    if (!links.isDebugModeOn(L)) {
        // The message stays on the stack while the report is written, and is
        // the handler's result if the reporter could not be started.
        Qel::ReportCrash(L, message);
        return 1;
    }
    // An attached IDE takes the place of the console.
    if (links.offerErrorToIde(L, message)) {
        lua_settop(L, -2);  /* remove the error value */
        return 0;
    }
    lua_settop(L, -2);  /* remove the error value */
    // When the developer resumes, the protected call ends with its error.
    links.openConsoleAtError(L);
    return 0;
}
