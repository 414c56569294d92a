// The debugger object's life: storage, construction, the anchor of the
// debugged thread, retirement, the stop and its handler, and the break-in
// function adb. Stepping is in hook.cpp, the console in console.cpp.
#include "debugger/debugger.h"

#include <new>

#include "orvane/Orvane.h"
#include "orvane/common/alloc_policy.h"
#include "base/span_probes.h"
#include "debugger/debugger_host.h"

namespace Qel {

namespace {

StopHandler stopHandler = nullptr;  // null: the console
void* stopHandlerContext = nullptr;

// The registry key under which the debugged thread of the VM is kept alive.
// One per VM: a newer object's thread replaces an older one's (an older
// object still in a stop debugs a thread that is running, so alive anyway).
char anchorKey;

}  // namespace

CLuaDebugger* CLuaDebugger::newest = nullptr;

void SetStopHandler(StopHandler handler, void* context) {
    stopHandler = handler;
    stopHandlerContext = context;
}

CLuaDebugger* CLuaDebugger::Create(lua_State* L) {
    void* storage = StdAllocPolicy::allocateBytes(sizeof(CLuaDebugger), nullptr, nullptr, 0,
                                                  nullptr);
    if (storage == nullptr) return nullptr;
    CLuaDebugger* debugger = new (storage) CLuaDebugger(L);
    if (!debugger->stepEngine.Anchor(L)) {
        Destroy(debugger);
        return nullptr;
    }
    callFilter = nullptr;  // the filter of an object that is no longer the newest
    newest = debugger;
    return debugger;
}

void CLuaDebugger::Destroy(CLuaDebugger* debugger) {
    if (debugger == nullptr) return;
    debugger->~CLuaDebugger();
    StdAllocPolicy::deallocateBytes(debugger);
}

CLuaDebugger::CLuaDebugger(lua_State* L)
    : stepEngine(L, *this, &anchorKey),
      tokenCursor(nullptr),
      runningStops(0),
      retired(false),
      breakingIn(false) {}

CLuaDebugger::~CLuaDebugger() {
    if (callFilter == &filter) callFilter = nullptr;
    if (newest == this) {
        newest = nullptr;
        LetGoOfHooks();
    }
}  // the set releases its name copies

// Lua code that a stop runs (print's evaluation, load, ldb) may call adb(),
// which replaces this object while its stop is still on the C stack. Rather
// than queueing objects in the host, the object stays alive and destroys
// itself when that stop returns; until then the host's current object is
// the new one, and the hook forwards to it.
void CLuaDebugger::Retire() {
    if (callFilter == &filter) callFilter = nullptr;
    if (newest == this) {
        newest = nullptr;
        LetGoOfHooks();
    }
    if (runningStops == 0) {
        Destroy(this);
        return;
    }
    retired = true;
}

bool CLuaDebugger::EnterStop(StopReason reason) {
    ++runningStops;
    bool resumed = false;
    const SpanProbes* probes = activeSpanProbes;  // a profile shows the stop as such
    if (probes != nullptr) probes->stopBegins();
    try {
        resumed = stopHandler != nullptr ? stopHandler(*this, reason, stopHandlerContext)
                                         : CommandLoop();
    } catch (...) {
        // Nothing may leave a stop, which runs inside Lua's hook or message
        // handler.
    }
    if (probes != nullptr) probes->spanEnds();
    if (--runningStops == 0 && retired) Destroy(this);
    return resumed;
}

void CLuaDebugger::BreakIn() {
    StepOut();
    breakingIn = true;
}

}  // namespace Qel

// adb(): a fresh debugger object for the calling thread, with a step out
// armed, so that the caller stops at the first line it runs after the call.
extern "C" ORVANE_API int LuaDebugBreak(lua_State* L) {
    if (Qel::CLuaDebugger* debugger = Qel::ReplaceDebuggerOf(L)) debugger->BreakIn();
    return 0;
}
