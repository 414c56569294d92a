/* Orvane's C interface: every operation of the host interface (Orvane.h) and
   of its extensions (OrvaneExtensions.h) as a plain C function, for games
   built with any compiler. The C++ interface passes std::string and
   std::stringstream, which only the library's own toolchain can share; here
   only plain types cross: const char*, sizes, int statuses, buffers that the
   caller owns, C callbacks with a user pointer, and an opaque host handle.
   Nothing here throws or raises a Lua error. A null host handle makes a
   call do nothing and return 0, null or an empty text, but for
   orvane_DoString and orvane_DoFile, which return LUA_ERRMEM (4) with the
   message "no host". C89 and C99 clean.

   Texts come back in the caller's buffer, cut to fit and always terminated
   (when the size is not 0; the buffer may be null when it is 0); the
   functions that return a size_t give the whole text's length, so a caller
   can ask again with a larger buffer.

   Adding an entry: declare it below with ORVANE_API and a name that starts
   with orvane_, define it in src/host/c_interface.cpp (extern "C", keeping
   every exception inside, checking the handle), and call it from
   tests/package/c_host.c. The export checks (tests/exports) read the names
   from this header, and the Linux version script exports every orvane_
   name. The lower-case prefix sorts the entries after the library's seven
   original exports, whose ordinals in Orvane.dll therefore stay 1 to 7. */
#ifndef ORVANE_ORVANE_C_H
#define ORVANE_ORVANE_C_H

#include <stddef.h>

#include "orvane/OrvaneExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lua's state, as lua.h declares it; include lua.h to use the Lua C API on
   it (lua51.dll on Windows is a C library too). */
struct lua_State;

/* The process's host object (Qel::IOrvane). */
typedef struct OrvaneHost OrvaneHost;

/* ---- the host: Qel::IOrvane ------------------------------------------- */

/* GetOrvaneSingleton: the process's host, built on first use; null when it
   cannot be built (the next call tries again). */
ORVANE_API OrvaneHost* orvane_GetHost(void);

/* ReleaseOrvaneSingleton: releases the host, if there is one. Ticks that
   scripts registered stay registered with the tick manager. */
ORVANE_API void orvane_ReleaseHost(void);

/* IOrvane::Release: closes host's VM and frees it; the handle must not be
   used afterwards. For the process's host the same as orvane_ReleaseHost. */
ORVANE_API void orvane_Release(OrvaneHost* host);

/* IOrvane::SetDebugMode and GetDebugMode: debug mode (on after the host is
   built) opens the console debugger at a script error; off (0), the error
   is written to a dump file, the crash reporter is started and the process
   ends. */
ORVANE_API void orvane_SetDebugMode(OrvaneHost* host, int enabled);
ORVANE_API int orvane_GetDebugMode(OrvaneHost* host);

/* IOrvane::GetLuaState: the VM's main state, valid until the host is
   released. The game may use the Lua C API on it if it leaves the stack as
   it found it. */
ORVANE_API struct lua_State* orvane_GetLuaState(OrvaneHost* host);

/* IOrvane::AddSearchPath: appends ";" and the template (for example
   "scripts/?.lua") to package.path; a template holding a double quote or a
   line end is refused and logged. */
ORVANE_API void orvane_AddSearchPath(OrvaneHost* host, const char* path);

/* IOrvane::DoString and DoFile, with the outcome returned. The chunk, or
   the file named as given (package.path is not searched), is loaded through
   the current file access mode and run as the C++ operations run it.
   Returns:
     0                  loaded and run to its end;
     3, 4 or 6          not loaded, nothing run: a syntax error
                        (LUA_ERRSYNTAX), no memory (LUA_ERRMEM), a file that
                        cannot be read (LUA_ERRFILE, orvane_DoFile only);
                        logged, and told to the error observer;
     2, 4 or 5          loaded, but the run ended in an error (LUA_ERRRUN,
                        LUA_ERRMEM, LUA_ERRERR), which the error handler has
                        dealt with (observer, console or crash report).
   message (messageSize bytes, may be null when messageSize is 0) receives
   Lua's message of the failure, such as "main.lua:3: '=' expected near
   'end'", or "" when the call succeeded. A null chunk or file name counts as
   a chunk that does not compile / a file that cannot be opened, with the
   message "no chunk" / "no file name". */
ORVANE_API int orvane_DoString(OrvaneHost* host, const char* chunk, char* message,
                               size_t messageSize);
ORVANE_API int orvane_DoFile(OrvaneHost* host, const char* fileName, char* message,
                             size_t messageSize);

/* IOrvane::GetMemoryUsage: bytes the VM's memory pool holds from the system. */
ORVANE_API int orvane_GetMemoryUsage(OrvaneHost* host);

/* IOrvane::UsePackedFiles and UsePlainFiles: script files come from the
   archives mounted with Qel_MountArchive (orvane/common/common_c.h) / from
   the file system (names in UTF-8), for files opened afterwards. */
ORVANE_API void orvane_UsePackedFiles(OrvaneHost* host);
ORVANE_API void orvane_UsePlainFiles(OrvaneHost* host);

/* IOrvane::GetNumber, GetString and GetBool: global table tableName's field
   key, one raw lookup (with a null or empty tableName, the table at the top
   of the VM's stack); what each gives for each kind of value, and the log
   line of a missing table or value, are as Orvane.h describes. orvane_GetString
   writes the text (up to its first zero byte) into buffer and returns its
   length. */
ORVANE_API double orvane_GetNumber(OrvaneHost* host, const char* tableName, const char* key);
ORVANE_API size_t orvane_GetString(OrvaneHost* host, const char* tableName, const char* key,
                                   char* buffer, size_t bufferSize);
ORVANE_API int orvane_GetBool(OrvaneHost* host, const char* tableName, const char* key);

/* IOrvane::DumpStack: the VM's stack values and one traceback line per
   active call level, into buffer; returns the report's length. */
ORVANE_API size_t orvane_DumpStack(OrvaneHost* host, char* buffer, size_t bufferSize);

/* ---- the extensions: OrvaneExtensions.h --------------------------------- */

/* The library's version, for example "0.2.0" (ORVANE_VERSION of its build). */
ORVANE_API const char* orvane_GetVersion(void);

/* One script error as the error handler sees it (Qel::ScriptError). The
   pointers are valid only during the observer's call. */
typedef struct OrvaneScriptError {
    /* The error message, as the handler prints it; for a load failure, Lua's
       message of it. */
    const char* message;
    /* One line per active call level, in the format of DumpStack's
       traceback lines. */
    const char* traceback;
    /* The thread that raised the error; it must not be resumed or closed. */
    struct lua_State* state;
    /* LUA_ERRRUN (2), LUA_ERRMEM (4) or LUA_ERRERR (5); for a load failure
       LUA_ERRSYNTAX (3), LUA_ERRMEM (4) or LUA_ERRFILE (6). */
    int status;
    /* 1 when a chunk given to DoString or DoFile did not load (so nothing
       ran), 0 for an error of a running script. */
    int loadFailure;
} OrvaneScriptError;

/* What the handler does after the observer returned (Qel::ScriptErrorAction). */
enum {
    ORVANE_ERROR_DEFAULT = 0, /* the debug console or the crash report */
    ORVANE_ERROR_SKIP = 1,    /* neither: the protected call ends with its error */
    ORVANE_ERROR_QUIET = 2    /* as SKIP, and the message is not printed */
};

/* Called on the scripts' thread for every script error, before the debug
   mode applies, and for every load failure of DoString and DoFile (whose
   result is then not used: the failure is logged either way). Returns an
   ORVANE_ERROR_ value. */
typedef int (*OrvaneErrorObserver)(const OrvaneScriptError* error, void* userData);

/* Installs the process's one error observer (null removes it); it stays
   installed across hosts until replaced, also by a C++ observer. */
ORVANE_API void orvane_SetErrorObserver(OrvaneErrorObserver observer, void* userData);

/* The IDE debug server on 127.0.0.1:port (0 picks a free port); with
   waitForClient not 0, blocks until a client has attached and sent
   configurationDone. Returns the port listened on, or 0 when the server
   could not start (the reason is logged). */
ORVANE_API int orvane_StartDebugServer(int port, int waitForClient);
ORVANE_API void orvane_StopDebugServer(void);

/* lua_pcall(L, nargs, nresults, handler) through the library's own error
   path: the function sits below its nargs arguments on top of L, a thread of
   the host's VM; they are replaced by nresults results (LUA_MULTRET: all)
   on success, or by the error value. Returns lua_pcall's status (LUA_ERRRUN,
   with nothing called, for a null L). The way to call a script's function
   every frame. */
ORVANE_API int orvane_ProtectedCall(struct lua_State* L, int nargs, int nresults);

/* With packed files, require does not search package.cpath for native
   modules, so that a module missing from the archives cannot load a library
   planted beside the game; allowed not 0 lets it search again, for a game
   that ships native modules (0, the default, shuts it). Process-wide. */
ORVANE_API void orvane_AllowNativeModulesWithPackedFiles(int allowed);

/* ---- the Lua native functions (Orvane.h), for a game that pushes them ---- */

ORVANE_API int LuaDebugBreak(struct lua_State* L);
ORVANE_API int LuaErrorHandler(struct lua_State* L);
ORVANE_API int RegisterLuaTick(struct lua_State* L);
ORVANE_API int RegisterLuaTickEx(struct lua_State* L);
ORVANE_API int UnRegisterLuaTick(struct lua_State* L);

#ifdef __cplusplus
}
#endif

#endif
