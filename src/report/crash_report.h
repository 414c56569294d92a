// Report mode of the error handler: the dump file and the crash reporter.
#pragma once

struct lua_State;

namespace Qel {

// Writes "<log dir>/LuaDump<time>.txt" with message and the traceback of L,
// then starts the crash reporter with the log directory and ends the process
// with status 0. Returns only when the reporter could not be started, after
// printing "CreateProcess failed (<code>).", or when memory ran out while
// the report was built (then silently). Never throws.
void ReportCrash(lua_State* L, const char* message) noexcept;

}  // namespace Qel
