// The functions the host installs for the report (report/report_links.h):
// the debug mode of a VM's host, the process's error observer, the IDE and
// the console at the point of an error.
#include "host/subsystem_links.h"

#include "debugger/dap/debug_server.h"
#include "debugger/dap/heap_requests.h"
#include "debugger/debugger.h"
#include "debugger/debugger_host.h"
#include "heap/heap_api.h"
#include "host/extensions.h"
#include "host/orvane.h"
#include "host/pool_regions.h"
#include "report/report_links.h"

namespace Qel {

namespace {

bool IsDebugModeOn(lua_State* L) {
    COrvane* host = GetHostFromState(L);
    return host == nullptr || host->GetDebugMode();
}

ScriptErrorObserver InstalledErrorObserver(void** userData) {
    const ErrorObserverSlot& slot = GetErrorObserver();
    *userData = slot.userData;
    return slot.observer;
}

bool OfferErrorToIde(lua_State* L, const char* message) { return Dap::OnScriptError(L, message); }

void OpenConsoleAtError(lua_State* L) {
    try {
        if (CLuaDebugger* debugger = ReplaceDebuggerOf(L)) debugger->EnterStop(StopReason::kError);
    } catch (...) {
        // Memory ran out inside the console; the script's error stands.
    }
}

}  // namespace

void InstallSubsystemLinks() noexcept {
    InstallReportLinks({IsDebugModeOn, InstalledErrorObserver, OfferErrorToIde, OpenConsoleAtError});
    InstallPoolBlockPlaces();
    Dap::InstallHeapSnapshotTaker(Heap::TakeForIde);
}

}  // namespace Qel
