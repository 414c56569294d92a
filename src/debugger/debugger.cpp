// The debugger object's life: storage, construction, replacement, and the
// break-in function adb. Stepping is in hook.cpp, the console in console.cpp.
#include "debugger/debugger.h"

#include <new>

#include "orvane/Orvane.h"
#include "orvane/common/alloc_policy.h"
#include "host/orvane.h"

namespace Qel {

CLuaDebugger* CLuaDebugger::Create(lua_State* L) {
    void* storage = StdAllocPolicy::allocateBytes(sizeof(CLuaDebugger), nullptr, nullptr, 0,
                                                  nullptr);
    if (storage == nullptr) return nullptr;
    return new (storage) CLuaDebugger(L);
}

void CLuaDebugger::Destroy(CLuaDebugger* debugger) {
    if (debugger == nullptr) return;
    debugger->~CLuaDebugger();
    StdAllocPolicy::deallocateBytes(debugger);
}

CLuaDebugger::CLuaDebugger(lua_State* L)
    : luaState(L),
      ignoreOtherThreads(false),
      depth(-1),
      targetDepth(-1),
      tokenCursor(nullptr),
      runningConsoles(0),
      retired(false) {}

CLuaDebugger::~CLuaDebugger() = default;  // the set releases its name copies

// Lua code that a console runs (print's evaluation, load, ldb) may call
// adb(), which replaces this object while its CommandLoop is still on the C
// stack. Rather than queueing objects in the host, the object stays alive
// and frees itself when that loop returns; until then the host's current
// object is the new one, and the hook forwards to it.
bool CLuaDebugger::RetireNowOrAfterConsole() {
    if (runningConsoles == 0) return true;
    retired = true;
    return false;
}

}  // namespace Qel

// adb(): a fresh debugger object for the calling thread, with a step out
// armed, so that the caller stops at the first line it runs after the call.
extern "C" ORVANE_API int LuaDebugBreak(lua_State* L) {
    Qel::COrvane* host = Qel::GetHostFromState(L);
    if (host == nullptr) return 0;
    if (Qel::CLuaDebugger* debugger = host->CreateDebugger(L)) debugger->StepOut();
    return 0;
}
