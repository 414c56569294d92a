// The host object behind IOrvane: owns the process's Lua VM, the VM's memory
// pool and the current debugger object. Internal to the library.
#pragma once

#include "orvane/Orvane.h"
#include "base/log_line.h"
#include "base/text_buffer.h"
#include "base/vm_context.h"
#include "report/protected_call.h"

namespace Qel {

class CLuaDebugger;
struct MemoryPool;

// How a chunk of DoString or DoFile ended: what the C interface returns and
// the C++ operations drop.
struct ChunkOutcome {
    int status;   // 0, or the status of the load (loaded false) or of the run
    bool loaded;  // false: the chunk did not load and nothing of it ran
};

class COrvane : public IOrvane {
public:
    // Builds the VM and installs the globals, in a protected call. Check
    // IsUsable afterwards: the pool or the Lua state may not be obtainable,
    // or memory may run out while the VM is built (the state is then closed).
    COrvane();
    // Releases nothing; Release does the work before it.
    ~COrvane();

    void SetDebugMode(bool enabled) override;
    bool GetDebugMode() override;
    lua_State* GetLuaState() override;
    void AddSearchPath(const char* path) override;
    void DoString(const char* chunk) override;
    int DoFile(const char* fileName) override;
    int GetMemoryUsage() override;
    void UsePackedFiles() override;
    void UsePlainFiles() override;
    double GetNumber(const char* tableName, const char* key) override;
    void GetString(const char* tableName, const char* key, std::string& out) override;
    bool GetBool(const char* tableName, const char* key) override;
    void Release() override;
    void DumpStack(std::stringstream* stream) override;

    // DoString and DoFile with their outcome; message receives Lua's message
    // of a load failure, or of the error that ended the run, and "" when the
    // chunk ran to its end.
    ChunkOutcome RunString(const char* chunk, TextBuffer message);
    ChunkOutcome RunFile(const char* fileName, TextBuffer message);

    // False when construction could not create the pool or the Lua state.
    bool IsUsable() const { return memoryPool != nullptr && luaState != nullptr; }

    // Replaces the debugger object with a new one for L (thread of this VM)
    // and returns it; null, with no object left, when no storage could be
    // had. The old object's breakpoints, history and step state are gone.
    CLuaDebugger* CreateDebugger(lua_State* L);
    // The current debugger object, or null before the first one.
    CLuaDebugger* GetDebugger() { return debugger; }

    // The VM's pool, for its byte counters.
    const MemoryPool* GetMemoryPool() const { return memoryPool; }
    // Whether L is a thread of this host's VM: its allocator data is this
    // host's pool. Cheap enough for the debug hook.
    bool OwnsState(lua_State* L) const;
    // The VM and the values kept for it (see base/vm_context.h).
    VmContext GetVmContext() const {
        return {luaState, vmSerial, errorHandlerRef, PushErrorHandler, CallProtected};
    }

private:
    // The construction steps after lua_newstate, run by lua_cpcall with the
    // host as light userdata; raises on failure.
    static int BuildVm(lua_State* L);
    void InstallGlobals();
    // Lets go of the current debugger object (see CreateDebugger).
    void DropDebugger();

    bool debugMode;
    lua_State* luaState;
    CLuaDebugger* debugger;
    MemoryPool* memoryPool;
    unsigned int vmSerial;  // the VM's serial, assigned at construction
    int errorHandlerRef;    // registry slot of the handler closure of tick
                            // firing and script execution
};

// The host kept in the per-VM user slot of L's VM; the same for every thread
// (coroutine) of the VM. Null for a state that no host built.
COrvane* GetHostFromState(lua_State* L);

}  // namespace Qel
