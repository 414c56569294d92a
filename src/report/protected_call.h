// The library's protected call, in the manner of lua.c's docall: every run of
// script code for the host application (DoString, DoFile, AddSearchPath, tick
// firing) goes through here, so that every failure is seen, also those that
// Lua raises without calling the handler. The debuggers' own evaluations run
// under their own protected calls and report to their front end.
#pragma once

struct lua_State;

namespace Qel {

// Pushes the VM's LuaErrorHandler closure, kept in the registry under
// errorHandlerRef (pushing it allocates nothing), and returns its index for
// CallProtected.
int PushErrorHandler(lua_State* L, int errorHandlerRef) noexcept;

// Calls the function that sits above the handler at handlerIndex, under
// argumentCount arguments, with that handler as message handler and no
// results kept, then sets the top back to below the handler. A failure that
// bypassed the handler (out of memory; an error inside the handler; a
// handler slot that a script emptied) is reported by ReportUnhandledError.
// Returns the call's status. Never raises, never throws.
int CallProtected(lua_State* L, int handlerIndex, int argumentCount) noexcept;

// As lua_pcall(L, argumentCount, resultCount, handler) with the VM's handler
// (errorHandlerRef) pushed below the function and removed again: on success
// the function and its arguments are replaced by the results, on failure by
// the error value. A failure the handler did not see is reported as by
// CallProtected. Returns the call's status. Never throws.
int CallProtectedKeepingResults(lua_State* L, int argumentCount, int resultCount,
                                int errorHandlerRef) noexcept;

// Reports the failure of a protected call whose message handler did not run,
// with the error value at the top of L (left there): the observer is told,
// the runtime's message printed as the handler prints it and logged; in
// report mode the dump (message and the levels that remain) is written and
// the reporter started. The console is not opened: the frame of the error
// is gone.
void ReportUnhandledError(lua_State* L, int status) noexcept;

}  // namespace Qel
