// Orvane: a Lua 5.1 script host. A host application gets the process's one
// host object from GetOrvaneSingleton, runs scripts through it, and ends it
// with ReleaseOrvaneSingleton. Everything runs on the host application's
// thread; the library starts no threads and takes no locks, but for the IDE
// debug server's socket reader when the host turns the server on
// (OrvaneExtensions.h), and that thread never touches Lua.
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
    // executable is started and the process ends; when the reporter cannot be
    // started, "CreateProcess failed (code)." is printed and the host goes on.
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

    // Read global table tableName's field key: one raw lookup (no
    // metamethods) of key as a string key, one level deep ("a.b" is one key,
    // "1" never reaches t[1]). With a null or empty tableName the table is
    // the value at the top of the VM's stack, which stays there. Nothing is
    // raised, nothing says "not found" but the log, and the stack top is
    // restored in every case.
    //
    // No table (the global is missing or not a table; an empty tableName with
    // no table on top): logs "Get Value Error , target table not found "
    // tableName " " key, and gives 0, "" and false.
    //
    // Otherwise, by the value that key holds; "logged" means the line
    // "Get Value Error , target value not found " tableName " " key (also for
    // a null key, which finds nothing):
    //
    //   value                   GetNumber     GetString               GetBool
    //   number                  the number    its text ("%.14g")      true, logged
    //   string of a number      the number    the string              true, logged
    //   other string            0, logged     the string              true, logged
    //   true, false             0, logged     "", logged              true, false
    //   nil (no such key)       0, logged     "", logged              false, logged
    //   table, function, other  0, logged     "", logged              true, logged
    //
    // GetString's text ends at the string's first zero byte. GetBool accepts
    // only booleans, and for any other value returns Lua's truth of it: a
    // caller that must tell 1 or "yes" from true watches for the log line.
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
