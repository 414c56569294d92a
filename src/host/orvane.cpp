// Host object lifecycle: the singleton, construction of the VM with its
// globals, and release.
#include "host/orvane.h"

#include <cstdio>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "orvane/common/alloc_policy.h"
#include "orvane/common/log_manager.h"
#include "debugger/dap/debug_server.h"
#include "debugger/debugger.h"
#include "host/extensions.h"
#include "host/memory_pool.h"
#include "lua/lua_ex.h"
#include "report/stack_report.h"
#include "services/native_registry.h"
#include "services/script_loader.h"

namespace Qel {

namespace {

COrvane* singleton = nullptr;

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

void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction function) {
    lua_pushcclosure(L, function, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

}  // namespace

void LogLine(const std::string& message) {
    CLogManager::GetSingleton().logMessage(message, LML_NORMAL, false, std::string());
}

// The debug hook asks on every event of a debugged script, so the singleton
// is recognised first by its VM's allocator data (its own pool), without the
// registry lookup of the user slot; both give the same host.
COrvane* GetHostFromState(lua_State* L) {
    if (singleton != nullptr && singleton->OwnsState(L)) return singleton;
    return static_cast<COrvane*>(luaex_getuserslot(L));
}

bool COrvane::OwnsState(lua_State* L) const {
    void* allocatorData = nullptr;
    lua_getallocf(L, &allocatorData);
    return memoryPool != nullptr && allocatorData == memoryPool;
}

COrvane::COrvane() : debugMode(true), luaState(nullptr), debugger(nullptr), memoryPool(nullptr) {
    memoryPool = CreateMemoryPool();
    if (memoryPool == nullptr) return;
    luaState = lua_newstate(LuaPoolAlloc, memoryPool);
    if (luaState == nullptr) return;
    lua_atpanic(luaState, LuaPanic);
    luaL_openlibs(luaState);
    luaex_routefileloading(luaState);
    luaex_setuserslot(luaState, this);
    PublishExtensions(luaState);
    DoString(kDebugPrintChunk);
    InstallGlobals();
    Dap::StartDebugServerFromEnvironment(luaState);
}

COrvane::~COrvane() = default;

// The globals, in this order: adb, LuaErrorHandler, RegisterLuaTick,
// RegisterLuaTickEx, UnRegisterLuaTick, OrvaneLoadFile, then EngineExport's
// bindings. DebugPrint is defined before them, by a chunk.
void COrvane::InstallGlobals() {
    SetGlobalFunction(luaState, "adb", LuaDebugBreak);
    SetGlobalFunction(luaState, "LuaErrorHandler", LuaErrorHandler);
    SetGlobalFunction(luaState, "RegisterLuaTick", RegisterLuaTick);
    SetGlobalFunction(luaState, "RegisterLuaTickEx", RegisterLuaTickEx);
    SetGlobalFunction(luaState, "UnRegisterLuaTick", UnRegisterLuaTick);
    SetGlobalFunction(luaState, "OrvaneLoadFile", OrvaneLoadFile);
    RegisterEngineExports(luaState);  // last; empties the stack
}

void COrvane::SetDebugMode(bool enabled) { debugMode = enabled; }

bool COrvane::GetDebugMode() { return debugMode; }

lua_State* COrvane::GetLuaState() { return luaState; }

int COrvane::GetMemoryUsage() { return PoolMemoryUsage(memoryPool); }

void COrvane::DumpStack(std::stringstream* stream) {
    if (stream != nullptr) WriteStackReport(luaState, *stream);
}

CLuaDebugger* COrvane::CreateDebugger(lua_State* L) {
    DropDebugger();
    debugger = CLuaDebugger::Create(L);
    return debugger;
}

void COrvane::DropDebugger() {
    if (debugger == nullptr) return;
    // An object whose console is running (adb() in code that console runs)
    // frees itself when that console returns.
    if (debugger->RetireNowOrAfterConsole()) CLuaDebugger::Destroy(debugger);
    debugger = nullptr;
}

void COrvane::Release() {
    Dap::StopDebugServer();  // tells an attached IDE the session ended
    DropDebugger();
    if (luaState != nullptr) {
        lua_close(luaState);  // every block goes back to the pool
        luaState = nullptr;
    }
    this->~COrvane();
    StdAllocPolicy::deallocateBytes(this);
}

}  // namespace Qel

using Qel::COrvane;

extern "C" ORVANE_API Qel::IOrvane* GetOrvaneSingleton() {
    if (Qel::singleton == nullptr) {
        void* storage = Qel::StdAllocPolicy::allocateBytes(sizeof(COrvane), nullptr, nullptr, 0,
                                                           nullptr);
        if (storage != nullptr) {
            COrvane* host = new (storage) COrvane();
            if (host->IsUsable()) {
                Qel::singleton = host;
            } else {
                host->Release();
            }
        }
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
