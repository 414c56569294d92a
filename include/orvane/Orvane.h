// Orvane: a Lua 5.1 script host. A host application gets the process's one
// host object from GetOrvaneSingleton, runs scripts through it, and ends it
// with ReleaseOrvaneSingleton. Everything runs on the host application's
// thread; the library starts no threads and takes no locks.
#pragma once

#include <sstream>
#include <string>

#include "orvane/OrvaneExport.h"

struct lua_State;

namespace Qel {

// The host interface. The order of the operations is part of the binary
// interface: do not reorder. An object is never deleted through this
// interface; it ends itself through Release (or ReleaseOrvaneSingleton).
class IOrvane {
public:
    // Debug mode, on after construction: a script error opens the console
    // debugger on standard input and output. Off: the error is written to a
    // dump file in the log directory, the crash reporter beside the host
    // executable is started and the process ends.
    virtual void SetDebugMode(bool enabled) = 0;
    virtual bool GetDebugMode() = 0;

    // The VM's main state, owned by the host; valid until Release. The host
    // application may use the Lua C API on it between and inside script calls,
    // as long as it leaves the stack as it found it.
    virtual lua_State* GetLuaState() = 0;

    // Appends ";" and the template (as in package.path, for example
    // "scripts/?.lua") to package.path. A template holding a double quote or a
    // line end is refused and logged; package.path then stays unchanged.
    virtual void AddSearchPath(const char* path) = 0;

    // Loads and runs a chunk of Lua source. A chunk that does not compile is
    // logged and not run. A runtime error goes to the error handler (debug
    // console or crash report) and is not returned.
    virtual void DoString(const char* chunk) = 0;

    // Loads and runs a script file, named as given (package.path is not
    // searched), through the current file access mode. Returns the load
    // status: 0 when the file was loaded and run (also when the run ended in
    // a runtime error), LUA_ERRSYNTAX (3), LUA_ERRMEM (4) or LUA_ERRFILE (6);
    // a failure is also logged.
    virtual int DoFile(const char* fileName) = 0;

    // Bytes the VM's memory pool holds from the system: whole chunks of the
    // small-block classes (1,032,192 bytes each, counted from the first block
    // taken from them) plus the large blocks in use. Counts this host's pool
    // only: a host built after a release starts from its own first chunk and
    // reuses the released host's chunks before taking new ones, counting each
    // reused chunk as its own; chunks of released hosts that no host has
    // taken again stay allocated and are counted by none.
    virtual int GetMemoryUsage() = 0;

    // Script files come from the archives mounted with the utility library /
    // from the file system (names in UTF-8). Affects files opened afterwards,
    // for every Lua state of the process.
    virtual void UsePackedFiles() = 0;
    virtual void UsePlainFiles() = 0;

    // Read global table tableName's field key, one level deep and without
    // metamethods. With a null or empty tableName the table is the value at
    // the top of the VM's stack. A missing table or value is logged; the
    // result is then 0, false or an empty string.
    virtual double GetNumber(const char* tableName, const char* key) = 0;
    virtual void GetString(const char* tableName, const char* key, std::string& out) = 0;
    virtual bool GetBool(const char* tableName, const char* key) = 0;

    // Closes the VM and frees the host. The object must not be used afterwards.
    virtual void Release() = 0;

    // Appends the VM's stack values and one traceback line per active call
    // level to stream (after resetting its error state). Works at any time.
    virtual void DumpStack(std::stringstream* stream) = 0;

protected:
    ~IOrvane() = default;
};

}  // namespace Qel

extern "C" {

// The process's host object, built on first use; null when it cannot be built
// (the next call tries again).
ORVANE_API Qel::IOrvane* GetOrvaneSingleton();

// Releases the host object, if there is one. Ticks that scripts registered
// stay registered with the tick manager.
ORVANE_API void ReleaseOrvaneSingleton();

// Lua native functions, installed as the globals of the same names (LuaDebugBreak
// as adb); exported so that a host application can push them itself.
ORVANE_API int LuaDebugBreak(lua_State* L);
ORVANE_API int LuaErrorHandler(lua_State* L);
ORVANE_API int RegisterLuaTick(lua_State* L);
ORVANE_API int RegisterLuaTickEx(lua_State* L);
ORVANE_API int UnRegisterLuaTick(lua_State* L);

}
