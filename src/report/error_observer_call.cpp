// The observer runs under lua_cpcall, which builds its frame inside the
// protected call, so that not even a memory error can escape; C++ exceptions
// are caught in that frame, before they could reach a Lua frame.
#include "report/error_observer_call.h"

#include <string>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "report/error_capture.h"
#include "report/report_links.h"
#include "report/stack_report.h"

namespace Qel {

namespace {

struct ObserverSlot {
    ScriptErrorObserver observer;
    void* userData;
};

struct ObserverCall {
    ObserverSlot slot;
    ScriptError error;
    int action;
};

// The traceback lines of every active level of L, or an empty text when
// memory runs out while it is built.
std::string TracebackText(lua_State* L) {
    try {
        std::string lines;
        for (int level = 0; AppendTraceLevel(L, level, lines); ++level) {
        }
        return lines;
    } catch (...) {
        return std::string();
    }
}

int RunObserver(lua_State* L) {
    ObserverCall* call = static_cast<ObserverCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);  /* the observer finds this frame empty */
    try {
        call->action = call->slot.observer(&call->error, call->slot.userData);
    } catch (...) {
        call->action = kScriptErrorDefault;
    }
    return 0;
}

int KnownAction(int action) {
    return action == kScriptErrorSkip || action == kScriptErrorQuiet ? action : kScriptErrorDefault;
}

}  // namespace

int NotifyErrorObserver(lua_State* L, const char* message, int status, bool loadFailure) noexcept {
    CaptureReportedError(message);
    ObserverSlot slot = {nullptr, nullptr};
    slot.observer = GetReportLinks().errorObserver(&slot.userData);
    if (slot.observer == nullptr) return kScriptErrorDefault;
    const std::string traceback = TracebackText(L);
    ObserverCall call = {slot, {message, traceback.c_str(), L, status, loadFailure ? 1 : 0}, kScriptErrorDefault};
    const int top = lua_gettop(L);
    if (lua_cpcall(L, RunObserver, &call) != 0) call.action = kScriptErrorDefault;
    lua_settop(L, top);  /* the error of a failed observer */
    return KnownAction(call.action);
}

}  // namespace Qel
