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

/* Precompiled chunks given as strings to loadstring or load are refused
   unless allowed (not 0); from files they always load. See
   AllowPrecompiledStrings in OrvaneExtensions.h. */
ORVANE_API void orvane_AllowPrecompiledStrings(int allowed);
/* ---- heap snapshots (docs/memory.md, "Hunting leaks") -------------------- */

/* A snapshot of the VM's heap, held outside the Lua heap (opaque). */
typedef struct OrvaneHeapSnapshot OrvaneHeapSnapshot;

/* Heap statuses (Qel::OrvaneHeapStatus). */
enum {
    ORVANE_HEAP_OK = 0,
    ORVANE_HEAP_OUT_OF_MEMORY = 1,  /* the snapshot's memory could not be had; all it took is freed */
    ORVANE_HEAP_UNAVAILABLE = 2,    /* this Lua build's objects cannot be read */
    ORVANE_HEAP_CANNOT_WRITE = 3,   /* the file could not be opened or written whole */
    ORVANE_HEAP_BAD_ARGUMENT = 4,   /* a null snapshot or state */
    ORVANE_HEAP_DIFFERENT_VMS = 5,  /* two snapshots of different VMs, or in the wrong order */
    ORVANE_HEAP_UNKNOWN_OBJECT = 6, /* no object with that id in the snapshot */
    ORVANE_HEAP_NOT_TRACKING = 7    /* the operation needs allocation tracking on */
};

/* How a heap operation failed: its status and a sentence; may be null. */
typedef struct OrvaneHeapError {
    int status;
    char message[256];
} OrvaneHeapError;

/* A snapshot's figures; the caller sets structSize to sizeof(OrvaneHeapSnapshotInfo). */
typedef struct OrvaneHeapSnapshotInfo {
    unsigned structSize;
    size_t objectCount;   /* objects reached from the roots */
    size_t objectBytes;   /* the sum of their own sizes */
    size_t vmBytes;       /* the VM's count; the rest is garbage not yet collected */
    size_t snapshotBytes; /* memory the snapshot itself holds */
    unsigned sequence;    /* 1 for the VM's first snapshot, then 2, ... */
    int tracked;          /* allocation tracking was on */
} OrvaneHeapSnapshotInfo;

/* Receives a text in pieces; the pointer is valid during the call only. */
typedef void (*OrvaneTextSink)(const char* text, size_t length, void* userData);

/* Takes a snapshot of the VM of L with Lua stopped (between calls into Lua,
   or from a native function or hook): reads the VM's objects only, runs no
   Lua code, allocates nothing in the VM. memoryLimit caps its own memory
   (0: none). Null, with error set, when it fails. */
ORVANE_API OrvaneHeapSnapshot* orvane_TakeHeapSnapshot(struct lua_State* L, size_t memoryLimit,
                                                       OrvaneHeapError* error);
ORVANE_API void orvane_FreeHeapSnapshot(OrvaneHeapSnapshot* snapshot);
ORVANE_API int orvane_GetHeapSnapshotInfo(const OrvaneHeapSnapshot* snapshot, OrvaneHeapSnapshotInfo* info);
/* Writes Chrome's .heapsnapshot format (DevTools' Memory panel) to path (UTF-8). */
ORVANE_API int orvane_WriteHeapSnapshot(const OrvaneHeapSnapshot* snapshot, const char* path,
                                        OrvaneHeapError* error);
/* The summary: objects and bytes by type, label and allocation site, and
   the largest retained sizes. */
ORVANE_API int orvane_DescribeHeapSnapshot(const OrvaneHeapSnapshot* snapshot, OrvaneTextSink sink,
                                           void* userData, OrvaneHeapError* error);
/* The objects of after that before did not hold, by label and site. */
ORVANE_API int orvane_DiffHeapSnapshots(const OrvaneHeapSnapshot* before, const OrvaneHeapSnapshot* after,
                                        OrvaneTextSink sink, void* userData, OrvaneHeapError* error);
/* The shortest path by which the object @objectId is alive. */
ORVANE_API int orvane_HeapPathTo(const OrvaneHeapSnapshot* snapshot, unsigned objectId, OrvaneTextSink sink,
                                 void* userData, OrvaneHeapError* error);
/* The id in snapshot of the value at index of L's stack; 0 for none. */
ORVANE_API unsigned orvane_HeapObjectId(const OrvaneHeapSnapshot* snapshot, struct lua_State* L, int index);
/* Allocation tracking (the site of every object) on (not 0) or off. */
ORVANE_API int orvane_SetAllocationTracking(struct lua_State* L, int on, OrvaneHeapError* error);
/* A mark for orvane_DiffHeapSinceMark; 0 with tracking off. */
ORVANE_API unsigned orvane_MarkHeap(struct lua_State* L, OrvaneHeapError* error);
ORVANE_API int orvane_DiffHeapSinceMark(const OrvaneHeapSnapshot* after, unsigned mark, OrvaneTextSink sink,
                                        void* userData, OrvaneHeapError* error);

/* ---- profiling (docs/profiling.md): the calls of OrvaneExtensions.h ---- */

/* The options of a profile (Qel::ProfileOptions); a null pointer or a zero
   field takes the default. */
typedef struct OrvaneProfileOptions {
    unsigned structSize;       /* sizeof(OrvaneProfileOptions) */
    int sampleRate;            /* samples per second, 1 to 10000; 0: 1000 */
    double budgetMilliseconds; /* keep only frames longer than this and the
                                  frame before each, up to 60000; 0: all */
    unsigned maxSamples;       /* samples kept at most, the oldest dropped
                                  first; 0: 600000 */
} OrvaneProfileOptions;

/* What the profiling calls return (Qel::ProfileStatus). */
enum {
    ORVANE_PROFILE_OK = 0,
    ORVANE_PROFILE_ALREADY_RUNNING = 1,
    ORVANE_PROFILE_NOT_RUNNING = 2,
    ORVANE_PROFILE_BAD_OPTIONS = 3,
    ORVANE_PROFILE_NOTHING_RECORDED = 4,
    ORVANE_PROFILE_WRITE_FAILED = 5, /* logged with the path and the reason */
    ORVANE_PROFILE_UNKNOWN_FORMAT = 6,
    ORVANE_PROFILE_NO_HOST = 7
};

/* The formats of orvane_TakeProfile (Qel::ProfileFormat). */
enum {
    ORVANE_PROFILE_TRACE_EVENTS = 1, /* Chrome trace event JSON (.json) */
    ORVANE_PROFILE_CPU_PROFILE = 2,  /* V8 CPU profile (.cpuprofile) */
    ORVANE_PROFILE_FOLDED_STACKS = 3 /* folded stacks (.folded) */
};

/* Receives a profile's bytes, in one or more pieces. */
typedef void (*OrvaneProfileSink)(const char* bytes, size_t length, void* userData);

/* Starts a profile of the host's VM (frames, tick firings, loads, debugger
   stops and paced collections as spans; Lua stacks sampled), dropping the
   one kept from before; stops it, keeping it; writes it to path in the
   format its extension names; hands it to sink. On the scripts' thread. */
ORVANE_API int orvane_StartProfile(const OrvaneProfileOptions* options);
ORVANE_API int orvane_StopProfile(void);
ORVANE_API int orvane_WriteProfile(const char* path);
ORVANE_API int orvane_TakeProfile(int format, OrvaneProfileSink sink, void* userData);

/* Frame-paced collection: 1 to 1000000 microseconds of collection steps at
   the end of each frame, the automatic collector stopped; 0 gives it back. */
ORVANE_API int orvane_SetCollectionBudget(int microseconds);

/* Line coverage of the host's scripts (docs/coverage.md): every chunk loaded
   from a file (plain or packed) that the patterns select, counted in every
   thread, and written as an LCOV tracefile. Patterns match the chunk's name
   as its loader gave it: * is any run of characters but '/', ** any run, ?
   one character but '/', [abc], [a-z] and [!abc] one character of a set, and
   a backslash makes the next character plain; letters match either case,
   and a pattern matches the whole name or a whole last part after a '/'.
   With no include pattern every chunk is counted; an exclude pattern that
   matches wins. countStringChunks not 0: chunks loaded from strings count
   too, named as Lua names them. Results are ORVANE_COVERAGE_ values; on a
   failure message (messageSize bytes, may be null when messageSize is 0)
   receives the reason, "" otherwise. */
enum {
    ORVANE_COVERAGE_OK = 0,
    ORVANE_COVERAGE_INVALID_PATTERN = 1, /* the message names the pattern and why */
    ORVANE_COVERAGE_ALREADY_RUNNING = 2,
    ORVANE_COVERAGE_UNAVAILABLE = 3,     /* no host, or no memory */
    ORVANE_COVERAGE_WRITE_FAILED = 4     /* "cannot write coverage file PATH: REASON" */
};

/* Starts counting (the counts of an earlier run are dropped); nothing is
   installed when it fails. */
ORVANE_API int orvane_StartCoverage(const char* const* includePatterns, int includeCount,
                                    const char* const* excludePatterns, int excludeCount,
                                    int countStringChunks, char* message, size_t messageSize);
/* Stops counting and takes coverage's hooks off; the counts stay. */
ORVANE_API void orvane_StopCoverage(void);
/* Writes the counts of the current or last run to the file at utf8Path,
   replacing it; a pattern that matched no chunk is logged as a warning. A
   run goes on after a write. */
ORVANE_API int orvane_WriteCoverage(const char* utf8Path, char* message, size_t messageSize);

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
