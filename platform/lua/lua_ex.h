// Extensions that Orvane needs from its Lua 5.1 runtime and that stock Lua
// lacks: a per-VM user slot, a process-wide set of file callbacks with file
// functions over it, and a file loader that reads through that set. Built on
// the official Lua API only.
#pragma once

#include <cstddef>

extern "C" {
#include <lua.h>
}

// ---- per-VM user slot --------------------------------------------------------

// Stores one pointer for the VM of L; every thread (coroutine) of that VM
// reads the same value. Leaves the stack as it found it.
void luaex_setuserslot(lua_State* L, void* value);
// The pointer stored for L's VM, or null when none was stored. The slot lies
// where scripts can write (the registry): a value that is not a light
// userdata reads as null, and any other pointer is to be checked before use.
void* luaex_getuserslot(lua_State* L);

// ---- file callback set -------------------------------------------------------

// A handle is whatever open returned; the runtime never looks inside it.
typedef void* (*luaex_OpenFunc)(const char* name, const char* mode);
typedef int (*luaex_SeekFunc)(void* handle, long offset, int whence);  // 0 on success
typedef int (*luaex_ReadFunc)(void* buffer, size_t count, void* handle);  // bytes read
typedef int (*luaex_CloseFunc)(void* handle);
typedef long (*luaex_TellFunc)(void* handle);
typedef long (*luaex_SizeFunc)(void* handle);

// Installs the callbacks for the whole process; each call replaces the whole
// previous set. A null entry means the runtime's own stdio operation on the
// handle, which must then be the FILE* that open returned; a null open means
// the C runtime's fopen. Before the first call, all six are null. Returns 0.
int luaex_setiofunc(luaex_OpenFunc open, luaex_SeekFunc seek, luaex_ReadFunc read,
                    luaex_CloseFunc close, luaex_TellFunc tell, luaex_SizeFunc size);

// The installed set, for tests and diagnostics.
struct luaex_IoFuncs {
    luaex_OpenFunc open;
    luaex_SeekFunc seek;
    luaex_ReadFunc read;
    luaex_CloseFunc close;
    luaex_TellFunc tell;
    luaex_SizeFunc size;
};
luaex_IoFuncs luaex_getiofunc();

// File functions over the installed set, in the argument order of stdio. A
// handle keeps the set that was installed when it was opened: a switch while
// a file is open affects only files opened afterwards. Every handle from
// luaex_fopen must be closed with luaex_fclose. A null handle reads as a failure.
void* luaex_fopen(const char* name, const char* mode);  // null when not opened (errno says why)
int luaex_getc(void* handle);                            // the next byte, or EOF
int luaex_fseek(void* handle, long offset, int whence);  // 0 on success
long luaex_ftell(void* handle);
size_t luaex_fread(void* buffer, size_t size, size_t count, void* handle);  // whole items read
int luaex_fclose(void* handle);
long luaex_fsize(void* handle);  // total length in bytes, or -1
// Whether a read failed rather than reached the end: only a file that the C
// runtime reads (no read callback) can tell, through its error indicator.
int luaex_ferror(void* handle);

// ---- loading -----------------------------------------------------------------

// luaL_loadfile's contract, reading through the installed set: on success
// pushes the compiled chunk, named "@" followed by fileName, and returns 0;
// on failure pushes the message and returns LUA_ERRSYNTAX, LUA_ERRMEM or
// LUA_ERRFILE ("cannot open NAME: REASON", "cannot read NAME: REASON"). A
// first line starting with '#' is skipped; precompiled chunks load too. A
// null fileName reads standard input under the name "=stdin".
int luaex_loadfile(lua_State* L, const char* fileName);
// luaex_loadfile that also tells a file that did not open from one that did:
// *openError is 0 when the file opened (whatever the load's outcome), else
// the errno value that the "cannot open" message shows.
int luaex_tryloadfile(lua_State* L, const char* fileName, int* openError);

// Makes Lua's own loadfile, dofile and require's Lua-file searcher read
// through the installed set (via luaex_loadfile). Call after luaL_openlibs;
// leaves the stack as it found it.
void luaex_routefileloading(lua_State* L);
