// Host object lifecycle: the singleton, construction of the VM with its
// globals (run protected), the one-line operations, and release; also
// CurrentVm (base/vm_context.h) and the debugger's view of its host.
#include "host/orvane.h"

#include <cstdio>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "orvane/common/alloc_policy.h"
#include "base/vm_serial.h"
#include "coverage/coverage.h"
#include "debugger/dap/debug_server.h"
#include "debugger/debugger.h"
#include "debugger/debugger_host.h"
#include "heap/heap_api.h"
#include "heap/heap_module.h"
#include "host/extensions.h"
#include "host/memory_pool.h"
#include "host/profiling.h"
#include "host/subsystem_links.h"
#include "lua/lua_ex.h"
#include "report/handler_free_load.h"
#include "report/stack_report.h"
#include "services/file_access.h"
#include "services/module_searchers.h"
#include "services/string_chunks.h"
#include "services/native_registry.h"
#include "services/script_loader.h"
#include "vm/vm_threads.h"

namespace Qel {

namespace {

COrvane* singleton = nullptr;
COrvane* building = nullptr;  // the host being constructed, before it is the singleton

// DebugPrint(n, ...): prints n, or n[a][b]... for the extra arguments. The
// path is read from the implicit arg table, so the body must not use "...".
const char* const kDebugPrintChunk =
    "function DebugPrint(n, ...)\n"
    "  for _, v in ipairs(arg) do n = n[v] end\n"
    "  if type(n) == \"table\" then\n"
    "    print(n, \"\\n{\")\n"
    "    for k, v in pairs(n) do print(\"\", k, \"=\", v) end\n"
    "    print(\"}\")\n"
    "  else\n"
    "    print(n)\n"
    "  end\n"
    "end\n";

int LuaPanic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    if (message == nullptr) message = lua_typename(L, lua_type(L, -1));
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message);
    return 0;  // the runtime ends the process
}

// The native globals, in the order they are installed; each is a closure
// without upvalues set into the globals table.
const luaL_Reg kNativeGlobals[] = {
    {"adb", LuaDebugBreak},
    {"LuaErrorHandler", LuaErrorHandler},
    {"RegisterLuaTick", RegisterLuaTick},
    {"RegisterLuaTickEx", RegisterLuaTickEx},
    {"UnRegisterLuaTick", UnRegisterLuaTick},
    {"OrvaneLoadFile", OrvaneLoadFile},
    {nullptr, nullptr},
};

}  // namespace

VmContext CurrentVm() {
    if (singleton != nullptr) return singleton->GetVmContext();  // every firing
    IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return {nullptr, 0, LUA_NOREF, PushErrorHandler, CallProtected};
    return static_cast<COrvane*>(host)->GetVmContext();
}

unsigned int HostVmSerial(lua_State* L) {
    return singleton != nullptr && singleton->OwnsState(L) ? singleton->GetVmContext().vmSerial : 0;
}

// The debug hook asks on every event of a debugged script, so the singleton
// is recognised first by its VM's allocator data (its own pool), without the
// registry lookup of the user slot; both give the same host. Scripts can
// write the slot, so it is believed only when it names a host that exists
// and owns L: that can only be the host under construction.
COrvane* GetHostFromState(lua_State* L) {
    if (singleton != nullptr && singleton->OwnsState(L)) return singleton;
    void* slot = luaex_getuserslot(L);
    return slot != nullptr && slot == building && building->OwnsState(L) ? building : nullptr;
}

bool COrvane::OwnsState(lua_State* L) const {
    void* allocatorData = nullptr;
    lua_getallocf(L, &allocatorData);
    return memoryPool != nullptr && allocatorData == memoryPool;
}

COrvane::COrvane()
    : debugMode(true),
      luaState(nullptr),
      debugger(nullptr),
      memoryPool(nullptr),
      vmSerial(0),
      errorHandlerRef(LUA_NOREF) {
    InstallSubsystemLinks();
    memoryPool = CreateMemoryPool();
    if (memoryPool == nullptr) return;
    luaState = lua_newstate(LuaPoolAlloc, memoryPool);
    if (luaState == nullptr) return;
    lua_atpanic(luaState, LuaPanic);
    COrvane* const outer = building;
    building = this;
    // A memory error while the VM is built must not reach the panic
    // function: the host is then simply not usable.
    if (lua_cpcall(luaState, BuildVm, this) != 0) {
        lua_close(luaState);
        luaState = nullptr;
    }
    if (luaState != nullptr) Dap::ReadDebugEnvironment(luaState);  // started by the first script run
    building = outer;
}

COrvane::~COrvane() = default;

int COrvane::BuildVm(lua_State* L) {
    COrvane* host = static_cast<COrvane*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    InstallHandlerFreeLoad(L);
    InstallStringChunkLoader(L);
    OpenVmThreads(L);  // before any script can keep coroutine.resume
    Heap::PreloadHeapModule(L);
    luaex_routefileloading(L);
    GateNativeModuleSearchers(L);
    luaex_setuserslot(L, host);
    PublishExtensions(L);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    host->errorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    host->vmSerial = AssignVmSerial(L);
    // The DebugPrint chunk cannot fail but for memory, which must fail the
    // construction rather than leave a host without it.
    if (luaL_loadstring(L, kDebugPrintChunk) != 0) lua_error(L);
    lua_call(L, 0, 0);
    host->InstallGlobals();
    return 0;
}

// The globals, in this order: adb, LuaErrorHandler, RegisterLuaTick,
// RegisterLuaTickEx, UnRegisterLuaTick, OrvaneLoadFile, then EngineExport's
// bindings. DebugPrint is defined before them, by a chunk. A new VM has
// registered no binding yet, so a refused one ran out of memory: that fails
// the construction, as every other step's memory error does.
void COrvane::InstallGlobals() {
    lua_pushvalue(luaState, LUA_GLOBALSINDEX);
    luaL_register(luaState, nullptr, kNativeGlobals);
    lua_pop(luaState, 1);  /* the globals table */
    if (!RegisterEngineExports(luaState)) {  // last; empties the stack
        lua_pushliteral(luaState, "not enough memory");
        lua_error(luaState);
    }
}

void COrvane::SetDebugMode(bool enabled) { debugMode = enabled; }

bool COrvane::GetDebugMode() { return debugMode; }

lua_State* COrvane::GetLuaState() { return luaState; }

int COrvane::GetMemoryUsage() { return PoolMemoryUsage(memoryPool); }
void COrvane::UsePackedFiles() { InstallPackedFileAccess(); }
void COrvane::UsePlainFiles() { InstallPlainFileAccess(); }

void COrvane::DumpStack(std::stringstream* stream) {
    if (stream == nullptr) return;
    try {
        WriteStackReport(luaState, *stream);
    } catch (...) {
        // The stream could not grow: the report stops where it stood.
    }
}

CLuaDebugger* COrvane::CreateDebugger(lua_State* L) {
    DropDebugger();
    debugger = CLuaDebugger::Create(L);
    return debugger;
}

void COrvane::DropDebugger() {
    if (debugger != nullptr) debugger->Retire();
    debugger = nullptr;
}

// The debugger's view of the host (debugger/debugger_host.h).
CLuaDebugger* GetDebuggerOf(lua_State* L) {
    COrvane* host = GetHostFromState(L);
    return host != nullptr ? host->GetDebugger() : nullptr;
}

CLuaDebugger* ReplaceDebuggerOf(lua_State* L) {
    COrvane* host = GetHostFromState(L);
    return host != nullptr ? host->CreateDebugger(L) : nullptr;
}

void COrvane::Release() {
    Dap::StopDebugServer();  // tells an attached IDE the session ended
    EndProfilingOfHost();    // the profile is kept; nothing samples the closing VM
    DropDebugger();
    if (luaState != nullptr) {
        Coverage::OnVmClosing(luaState);  // its counts stay writable
        Heap::VmClosing(luaState);  // allocation tracking hands the pool its allocator back
        CloseVmThreads(luaState);
        lua_close(luaState);  // every block goes back to the pool
        luaState = nullptr;
    }
    if (memoryPool != nullptr) RetireMemoryPool(memoryPool);  // the next host reuses its chunks
    // Called directly rather than through ReleaseOrvaneSingleton, the
    // singleton must not be left pointing at freed memory. It stays set while
    // the state closes: finalizers must not build a second host.
    if (singleton == this) singleton = nullptr;
    this->COrvane::~COrvane();  // the object is a COrvane: no virtual destructor is needed
    StdAllocPolicy::deallocateBytes(this);
}

}  // namespace Qel

using Qel::COrvane;

extern "C" ORVANE_API Qel::IOrvane* GetOrvaneSingleton() {
    if (Qel::singleton != nullptr) return Qel::singleton;
    void* storage =
        Qel::StdAllocPolicy::allocateBytes(sizeof(COrvane), nullptr, nullptr, 0, nullptr);
    if (storage == nullptr) return nullptr;
    COrvane* host = new (storage) COrvane();  // throws nothing: see BuildVm
    if (host->IsUsable()) {
        Qel::singleton = host;
    } else {
        host->Release();
    }
    return Qel::singleton;
}

extern "C" ORVANE_API void ReleaseOrvaneSingleton() {
    if (Qel::singleton == nullptr) return;
    // The pointer stays set during Release: code that runs while the state
    // closes (finalizers) must not build a second host.
    Qel::singleton->Release();
    Qel::singleton = nullptr;
}
