// Hands a script error to the host application's error observer (see
// orvane/OrvaneExtensions.h). Nothing the observer does leaves this call.
#pragma once

struct lua_State;

namespace Qel {

// Hands message to the open error capture (report/error_capture.h), then
// calls the installed observer, if any, with message, the traceback lines of
// L's active levels, L, status and whether a chunk failed to load, and
// returns the ScriptErrorAction it chose: kScriptErrorDefault when no
// observer is installed, or when the observer raised a Lua error, threw, or
// returned an unknown value. Leaves L's stack as it found it; never raises,
// never throws.
int NotifyErrorObserver(lua_State* L, const char* message, int status, bool loadFailure) noexcept;

}  // namespace Qel
