// The host object behind IOrvane: owns the process's Lua VM, the VM's memory
// pool and the current debugger object. Internal to the library.
#pragma once

#include "orvane/Orvane.h"

namespace Qel {

class CLuaDebugger;
struct MemoryPool;

class COrvane : public IOrvane {
public:
    // Builds the VM and installs the globals. Check IsUsable afterwards: the
    // pool or the Lua state may not be obtainable.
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

    // False when construction could not create the pool or the Lua state.
    bool IsUsable() const { return memoryPool != nullptr && luaState != nullptr; }

    // Replaces the debugger object with a new one for L (thread of this VM)
    // and returns it; null, with no object left, when no storage could be
    // had. The old object's breakpoints, history and step state are gone.
    CLuaDebugger* CreateDebugger(lua_State* L);
    // The current debugger object, or null before the first one.
    CLuaDebugger* GetDebugger() { return debugger; }

    // Whether L is a thread of this host's VM: its allocator data is this
    // host's pool. Cheap enough for the debug hook.
    bool OwnsState(lua_State* L) const;

private:
    void InstallGlobals();
    // Lets go of the current debugger object (see CreateDebugger).
    void DropDebugger();

    bool debugMode;
    lua_State* luaState;
    CLuaDebugger* debugger;
    MemoryPool* memoryPool;
};

// The host kept in the per-VM user slot of L's VM; the same for every thread
// (coroutine) of the VM. Null for a state that no host built.
COrvane* GetHostFromState(lua_State* L);

// Writes a line to the library's log with the one level the library uses.
void LogLine(const std::string& message);

}  // namespace Qel
