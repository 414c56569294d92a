// Orvane's extensions to the host interface: the library's version, an
// observer of script errors, the IDE debug server, a protected call, the
// switches for native modules and precompiled strings, the profiler and
// frame-paced collection, line coverage and heap snapshots. IOrvane's layout
// and the library's seven exports are fixed, so the extensions are a table of
// plain functions that the host object publishes in its Lua registry; the
// inline helpers below fetch it through IOrvane::GetLuaState. Scripts can
// write the registry, so the table is published where they cannot forge it
// (see GetOrvaneExtensions). Include this header where Lua's headers are on
// the include path (Orvane::Orvane brings them).
#pragma once

extern "C" {
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "orvane/OrvaneVersion.h"

#include <cstddef>

namespace Qel {

// One script error, as the library's error handler sees it. The pointers are
// valid only during the observer's call.
struct ScriptError {
    // The error message, as the handler prints it ("(error object is a nil
    // value)" for an error value without text).
    const char* message;
    // One line per active call level, in the format of DumpStack's traceback
    // lines and the same lines as the crash dump: for a raised error level 0
    // is the library's handler and level 1 what raised the error; for a
    // memory error (which Lua reports after unwinding) only the levels that
    // remain, often none.
    const char* traceback;
    // The thread that raised the error; it must not be resumed or closed
    // from the observer. The observer runs in a protected call of its own on
    // this thread, so lua_getstack(state, 0, ...) there is that call's frame;
    // the levels of the traceback text follow it. For a raised error level 1
    // is thus the handler, which Lua called with the error value as its one
    // argument (lua_getlocal(state, &level1, 1) pushes it).
    lua_State* state;
    // LUA_ERRRUN for a raised error, LUA_ERRMEM for running out of memory,
    // LUA_ERRERR for an error inside the handler itself. The last two never
    // open the console: the frame of the error is gone. For a load failure,
    // the load's status: LUA_ERRSYNTAX, LUA_ERRMEM or LUA_ERRFILE.
    int status;
    // 1 when a chunk given to DoString or DoFile did not load, so nothing of
    // it ran: message is then Lua's message of the failure (for a syntax
    // error "name:line: what"), the traceback holds the levels active at
    // the load (often none), and the observer's result is not used, as
    // there is nothing to debug or report; the failure is logged either way.
    // 0 for an error of running code.
    int loadFailure;
};

// What the handler does after the observer returned.
enum ScriptErrorAction {
    // As without an observer: the debug console or the crash report.
    kScriptErrorDefault = 0,
    // Neither console nor report: the protected call just ends with its error.
    kScriptErrorSkip = 1,
    // As kScriptErrorSkip, and the message is not printed on standard output
    // either: the observer reports the error itself.
    kScriptErrorQuiet = 2
};

// Called on the scripts' thread for every script error that reaches the
// library's handler (DoString, DoFile, tick callbacks, memory errors),
// before the message is printed and before the debug mode applies; also for
// a script that calls LuaErrorHandler itself. Also called, with loadFailure
// set, when the chunk of DoString or DoFile does not load (a syntax error, a
// file that cannot be read), so that a game can show the message that
// otherwise only the log holds. Returns a ScriptErrorAction. It may use the
// Lua API on error->state if it leaves the stack as it found it; a Lua error
// or a C++ exception inside it is contained and counts as kScriptErrorDefault,
// as does an unknown result. The exception is caught in the module that
// installed the observer through SetErrorObserver below (an observer of
// another module must let none out).
typedef int (*ScriptErrorObserver)(const ScriptError* error, void* userData);

// Where the debug server meets its client, for StartDebugServerWith. Set
// structSize to sizeof(DebugServerOptions); fields are only ever added at
// the end, and a library reads only the fields that structSize covers.
struct DebugServerOptions {
    unsigned structSize;
    // The numeric IPv4 address to listen on; null or empty: 127.0.0.1. Any
    // other than a loopback address (another device, such as a console or a
    // phone, attaches over the network) needs a token: without one the
    // server refuses to start, since a client can run any code in the game.
    const char* listenAddress;
    // The port to listen on (0: a free one), or with connectHost the port
    // the IDE listens on.
    int port;
    // Not null or empty: instead of listening, the game connects to an IDE
    // listening at connectHost:port ("listen for the game"), and tries again
    // every second, quietly, while none listens and after each session.
    const char* connectHost;
    // Not null or empty: a client must send it as the "token" argument of
    // its attach (or launch) request, or it is refused and dropped (with a
    // log line). It travels unencrypted: it keeps others on the network
    // out, not listeners on it.
    const char* token;
    // Blocks until a client has attached and sent configurationDone.
    bool waitForClient;
};


// Profiling (docs/profiling.md). The options of a profile; a null pointer
// or a zero field takes the default.
struct ProfileOptions {
    unsigned structSize;        // sizeof(ProfileOptions)
    int sampleRate;             // samples per second, 1 to 10000; 0: 1000
    double budgetMilliseconds;  // keep only frames longer than this (and
                                // the frame before each), up to 60000; 0: keep all
    unsigned maxSamples;        // samples kept at most, the oldest dropped
                                // first; 0: 600000 (ten minutes at 1000 Hz)
};

// What the profiling calls return.
enum ProfileStatus {
    kProfileOk = 0,
    kProfileAlreadyRunning = 1,   // StartProfile while one runs: it runs on
    kProfileNotRunning = 2,       // StopProfile while none runs
    kProfileBadOptions = 3,       // a rate, budget or cap out of range
    kProfileNothingRecorded = 4,  // no profile since the library was loaded
    kProfileWriteFailed = 5,      // the file could not be written (logged
                                  // with the path and the reason)
    kProfileUnknownFormat = 6,    // not .json, .cpuprofile or .folded
    kProfileNoHost = 7            // no host, or its VM could not be reached
};

// The formats of a profile, as TakeProfile names them.
enum ProfileFormat {
    kProfileTraceEvents = 1,  // Chrome trace event JSON (.json)
    kProfileCpuProfile = 2,   // V8 CPU profile (.cpuprofile)
    kProfileFoldedStacks = 3  // folded stacks (.folded)
};

// Receives a profile's bytes, in one or more pieces, during TakeProfile.
typedef void (*ProfileSink)(const char* bytes, size_t length, void* userData);
// Heap snapshots (docs/memory.md, "Hunting leaks"). A snapshot is held
// outside the Lua heap; its functions take and return plain C types.
struct OrvaneHeapSnapshot;

enum OrvaneHeapStatus {
    kHeapOk = 0,
    kHeapOutOfMemory = 1,   // memory for the snapshot could not be had; all it took is freed
    kHeapUnavailable = 2,   // this Lua build's objects cannot be read
    kHeapCannotWrite = 3,   // the file could not be opened or written whole
    kHeapBadArgument = 4,   // a null snapshot or state
    kHeapDifferentVms = 5,  // two snapshots of different VMs, or in the wrong order
    kHeapUnknownObject = 6, // no object with that id in the snapshot
    kHeapNotTracking = 7    // the operation needs allocation tracking on
};

// How a heap operation failed: status and a sentence for people. May be
// passed as null where the caller needs only the returned status.
struct OrvaneHeapError {
    int status;
    char message[256];
};

struct OrvaneHeapSnapshotInfo {
    unsigned structSize;       // set by the caller to sizeof(OrvaneHeapSnapshotInfo)
    std::size_t objectCount;   // objects reached from the roots
    std::size_t objectBytes;   // the sum of their own sizes
    std::size_t vmBytes;       // the VM's count (collectgarbage("count") * 1024); the rest is garbage
    std::size_t snapshotBytes; // memory the snapshot itself holds
    unsigned sequence;         // 1 for the VM's first snapshot, then 2, ...
    int tracked;               // allocation tracking was on
};

// Receives text, in pieces; the pointer is valid during the call only.
typedef void (*OrvaneTextSink)(const char* text, std::size_t length, void* userData);

// The settings of a line coverage run (StartCoverage), in plain C types.
// Patterns select chunks by the name their loader gave them (the file name
// without the '@'): `*` is any run of characters but '/', `**` any run, `?`
// one character but '/', `[abc]`, `[a-z]` and `[!abc]` one character of a
// set, `\` makes the next character plain; letters match either case, '\'
// in a name counts as '/', and a pattern matches the whole name or a whole
// last part of it after a '/' ("ai.lua" matches "game/scripts/ai.lua").
struct OrvaneCoverageSettings {
    unsigned structSize;                // sizeof(OrvaneCoverageSettings)
    const char* const* includePatterns;  // includeCount patterns; none: every chunk
    int includeCount;
    const char* const* excludePatterns;  // a chunk any of them matches is left out
    int excludeCount;
    // Nonzero: chunks loaded from strings (loadstring, DoString) are counted
    // too, named as Lua names them in messages; otherwise only chunks loaded
    // from files.
    int countStringChunks;
};

// Results of the coverage functions.
enum OrvaneCoverageStatus {
    kCoverageOk = 0,
    kCoverageInvalidPattern = 1,  // the message names the pattern and says why
    kCoverageAlreadyRunning = 2,
    kCoverageUnavailable = 3,     // no host, no memory, or a library without coverage
    kCoverageWriteFailed = 4,     // the message names the file and the reason
};

// The table of extension functions. Fields are only ever added at the end;
// structSize tells how many this library has.
struct OrvaneExtensions {
    unsigned structSize;
    // The library's version, ORVANE_VERSION of the build that made it.
    const char* (*GetVersion)();
    // Installs the process's one error observer (null removes it). It stays
    // installed across hosts until replaced.
    void (*SetErrorObserver)(ScriptErrorObserver observer, void* userData);
    // Starts the Debug Adapter Protocol server on 127.0.0.1:port (0 picks a
    // free port). With waitForClient, blocks until a client has attached and
    // sent configurationDone. Returns the port listened on, or 0 when the
    // server could not start (the reason is logged); the game runs on either
    // way. A server that runs already goes on as it is, and its port is
    // returned.
    int (*StartDebugServer)(int port, bool waitForClient);
    // Closes the debug server and its client connection, clearing the
    // client's breakpoints. Does nothing when no server runs.
    void (*StopDebugServer)();
    // lua_pcall(L, nargs, nresults, handler) through the library's own error
    // path, for a host's runs of script code: the library's LuaErrorHandler
    // is the message handler (observer, printing, log, console or crash
    // report), and a failure that Lua raises without calling it (LUA_ERRMEM,
    // LUA_ERRERR) is observed, printed, logged and, in report mode, dumped,
    // as in the library's own DoString. The function sits below its nargs
    // arguments on top of L, a thread of the host's VM; on return they are
    // replaced by nresults results (LUA_MULTRET: all) on success, or by the
    // error value. Returns lua_pcall's status; never raises.
    int (*ProtectedCall)(lua_State* L, int nargs, int nresults);
    // With packed files, require searches the mounted archives only: its
    // searchers of native modules (package.loaders[3] and [4], which read
    // package.cpath) find nothing, so that a module missing from the
    // archives cannot load a library planted in the working directory or
    // beside the game. true lets them search again, for a game that ships
    // native modules; false (the default) shuts them. Process-wide and kept
    // across hosts; plain files always search them.
    void (*AllowNativeModulesWithPackedFiles)(bool allowed);
    // Precompiled chunks (luac's output, string.dump's) always load from
    // files, which are the game's own code. Given as strings to loadstring
    // or load they are refused by default, with nil and "precompiled chunks
    // are not loaded from strings (the host may allow them)": Lua 5.1 runs
    // precompiled code unchecked, so a crafted one can corrupt memory, and a
    // string may hold anything (a save, a message, a mod). true lets them
    // load, for a game that keeps functions with string.dump and trusts every
    // string it loads. Process-wide and kept across hosts.
    void (*AllowPrecompiledStrings)(bool allowed);
    // Starts the debug server as options say (see DebugServerOptions):
    // returns the port listened on or dialled, or 0 when it could not start
    // (the reason is logged). A server that runs already keeps its settings
    // and its port is returned, as from StartDebugServer.
    int (*StartDebugServerWith)(const DebugServerOptions* options);
    // From now on ORVANE_DEBUG_PORT, ORVANE_DEBUG_LISTEN, ORVANE_DEBUG_CONNECT
    // and ORVANE_DEBUG_TOKEN start no server, for this host and later ones;
    // a server they started is stopped. They are read when the host is made
    // and act at its first DoString, DoFile or ProtectedCall, so a shipped
    // game calls this right after GetOrvaneSingleton.
    void (*RefuseDebugEnvironment)();
    // As StopDebugServer, and an attached client hears that the process
    // ends with exitCode (the protocol's exited event, then terminated).
    // Without it a client hears only that the session ended.
    void (*StopDebugServerWithExitCode)(int exitCode);
    // Starts a profile of the host's VM (options may be null): frames, tick
    // firings, DoFile and DoString, debugger stops and paced collections as
    // exact spans, and Lua stacks sampled at the options' rate. Drops the
    // profile kept from before. On the thread that runs scripts.
    int (*StartProfile)(const ProfileOptions* options);
    // Stops the running profile and keeps it for WriteProfile and TakeProfile.
    int (*StopProfile)();
    // Writes the kept (or running) profile to path, in the format its
    // extension names. The game runs on whatever happens.
    int (*WriteProfile)(const char* path);
    // Hands the kept (or running) profile, as a ProfileFormat, to sink.
    int (*TakeProfile)(int format, ProfileSink sink, void* userData);
    // Frame-paced collection: with 1 to 1000000 microseconds the automatic
    // collector stops and each frame's end (of the process's tick manager)
    // runs collection steps for that long or until a cycle ends; a heap
    // grown past twice its size after the last cycle gets a full collection
    // instead. 0 gives the automatic collector back. Returns a ProfileStatus
    // (kProfileBadOptions for a budget out of range).
    int (*SetCollectionBudget)(int microseconds);
    // Starts line coverage of the host's scripts: every chunk loaded from a
    // file (plain or packed) from now on that the patterns select, in every
    // thread, ticks included. Lines of functions that never run count 0;
    // lines without code are not reported. Returns an OrvaneCoverageStatus;
    // on failure the reason goes to error (errorSize bytes, always
    // terminated; error may be null) and nothing is installed. Counts of an
    // earlier run are dropped.
    int (*StartCoverage)(const OrvaneCoverageSettings* settings, char* error, size_t errorSize);
    // Stops counting and takes coverage's hooks off; the counts stay for
    // WriteCoverage. Without a run, does nothing.
    void (*StopCoverage)();
    // Writes the counts of the current or last run to the file at utf8Path,
    // replacing it, as an LCOV tracefile (lcov, genhtml); a pattern that has
    // matched no chunk is logged as a warning. Returns kCoverageOk, or
    // kCoverageWriteFailed with "cannot write coverage file PATH: REASON" in
    // error. A run goes on after a write.
    int (*WriteCoverage)(const char* utf8Path, char* error, size_t errorSize);

    // Heap snapshots. Take, diff and path are meant for a level boundary or a
    // debugging session, not for every frame: a snapshot of a heap of 500,000
    // objects pauses the game for a few hundred milliseconds.
    //
    // Takes a snapshot of the VM of L (any of its threads) with Lua stopped:
    // between calls into Lua, or from a native function or a hook. It reads the
    // VM's objects only: it runs no Lua code (no metamethod), moves and frees
    // nothing, allocates nothing in the VM and leaves L's stack as it was.
    // memoryLimit caps the snapshot's own memory (0: none). Returns null with
    // error set when it fails (kHeapOutOfMemory, kHeapUnavailable,
    // kHeapBadArgument).
    OrvaneHeapSnapshot* (*TakeHeapSnapshot)(lua_State* L, std::size_t memoryLimit, OrvaneHeapError* error);
    // Frees a snapshot; null is ignored.
    void (*FreeHeapSnapshot)(OrvaneHeapSnapshot* snapshot);
    // Fills info (info->structSize set by the caller); kHeapBadArgument for null.
    int (*GetHeapSnapshotInfo)(const OrvaneHeapSnapshot* snapshot, OrvaneHeapSnapshotInfo* info);
    // Writes the snapshot to path (UTF-8) in Chrome's .heapsnapshot format,
    // which DevTools' Memory panel loads. kHeapCannotWrite with the path and
    // the reason when it cannot; the game runs on.
    int (*WriteHeapSnapshot)(const OrvaneHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error);
    // The summary as text: objects and bytes by type, by label and by
    // allocation site, largest first, and the objects that retain the most.
    int (*DescribeHeapSnapshot)(const OrvaneHeapSnapshot* snapshot, OrvaneTextSink sink, void* userData,
                                OrvaneHeapError* error);
    // The objects of after that before did not hold (allocated since, still
    // alive), by label and allocation site, and what of before is gone. Both
    // of one VM, before taken first (kHeapDifferentVms otherwise).
    int (*DiffHeapSnapshots)(const OrvaneHeapSnapshot* before, const OrvaneHeapSnapshot* after,
                             OrvaneTextSink sink, void* userData, OrvaneHeapError* error);
    // The shortest path by which the object with objectId (as the summary
    // and the diff name it, @id) is alive, as _G.World.entities[10800].
    // kHeapUnknownObject when the snapshot has no such object.
    int (*HeapPathTo)(const OrvaneHeapSnapshot* snapshot, unsigned objectId, OrvaneTextSink sink,
                      void* userData, OrvaneHeapError* error);
    // The id in snapshot of the value at index of L's stack; 0 when it is no
    // object of the snapshot (numbers, booleans, nil, objects made later).
    unsigned (*HeapObjectId)(const OrvaneHeapSnapshot* snapshot, lua_State* L, int index);
    // Turns allocation tracking of L's VM on (on != 0) or off. While on,
    // every block the VM allocates is recorded with the file:line of the Lua
    // function running, so that summaries and diffs group by site; it costs
    // time on every allocation and about 16 bytes per block held. Off by
    // default. kHeapUnavailable when it cannot be turned on.
    int (*SetAllocationTracking)(lua_State* L, int on, OrvaneHeapError* error);
    // Marks the present: DiffHeapSinceMark then shows the objects allocated
    // after it. Returns the mark, or 0 (kHeapNotTracking) with tracking off.
    unsigned (*MarkHeap)(lua_State* L, OrvaneHeapError* error);
    // The objects of after allocated since mark and alive, as DiffHeapSnapshots
    // shows them; after must be taken with tracking on (kHeapNotTracking).
    int (*DiffHeapSinceMark)(const OrvaneHeapSnapshot* after, unsigned mark, OrvaneTextSink sink,
                             void* userData, OrvaneHeapError* error);
};

// The registry field that holds the table: a closure of the exported
// LuaErrorHandler whose one upvalue is the table as a light userdata.
#define ORVANE_EXTENSIONS_KEY "Orvane.ExtensionTable"
// The field that headers before this one read, which the library still
// fills with the table as a bare light userdata so that a game built with
// them keeps its extensions. A script can replace it with anything, so
// nothing here reads it; such a game is safe from that once rebuilt.
#define ORVANE_LEGACY_EXTENSIONS_KEY "Orvane.Extensions"

// The extension table of the library behind host, or null when host is null
// or its library offers none. Scripts may have replaced the registry field
// with anything; Lua lets them make no C closure and change no C closure's
// upvalues, so only a closure of LuaErrorHandler (an address only the library
// has) with a light userdata upvalue is taken for the table. Reads the field
// raw: a metatable that a script gave the registry is not consulted.
inline const OrvaneExtensions* GetOrvaneExtensions(IOrvane* host) {
    if (host == nullptr) return nullptr;
    lua_State* L = host->GetLuaState();
    if (L == nullptr) return nullptr;
    const void* table = nullptr;
    lua_pushliteral(L, ORVANE_EXTENSIONS_KEY);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_tocfunction(L, -1) == LuaErrorHandler && lua_getupvalue(L, -1, 1) != nullptr) {
        if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) table = lua_touserdata(L, -1);
        lua_pop(L, 1);  /* the upvalue */
    }
    lua_pop(L, 1);  /* the field */
    return static_cast<const OrvaneExtensions*>(table);
}

// Whether the library's table holds field (a member pointer of OrvaneExtensions).
#define ORVANE_HAS_EXTENSION(table, field)                                         \
    ((table) != nullptr &&                                                        \
     (table)->structSize >= offsetof(Qel::OrvaneExtensions, field) + sizeof((table)->field) && \
     (table)->field != nullptr)

namespace Detail {

// The observer and its data, kept by the module that installed them.
struct ObserverBinding {
    ScriptErrorObserver observer;
    void* userData;
};

// One per module: the static of an inline function is built into each
// executable or DLL that uses it.
inline ObserverBinding& ModuleObserverBinding() {
    static ObserverBinding binding = {nullptr, nullptr};
    return binding;
}

// What the library calls in place of the observer. Compiled by the caller's
// compiler into the caller's module, it catches the observer's exceptions
// there: with a statically linked C++ runtime (mingw-w64's -static) every
// module has its own unwinder, which cannot unwind through the library's
// frames, so an exception left to the library's own catch would end the
// process.
inline int ContainedObserverCall(const ScriptError* error, void* bindingData) noexcept {
    const ObserverBinding* binding = static_cast<const ObserverBinding*>(bindingData);
    try {
        return binding->observer(error, binding->userData);
    } catch (...) {
        return kScriptErrorDefault;
    }
}

}  // namespace Detail

// Installs observer through host's library (null removes it); false when the
// library has no error observer. The observer's exceptions are caught in the
// module that calls this (see ScriptErrorObserver).
inline bool SetErrorObserver(IOrvane* host, ScriptErrorObserver observer, void* userData) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, SetErrorObserver)) return false;
    if (observer == nullptr) {
        table->SetErrorObserver(nullptr, nullptr);
        return true;
    }
    Detail::ObserverBinding& binding = Detail::ModuleObserverBinding();
    binding = {observer, userData};
    table->SetErrorObserver(Detail::ContainedObserverCall, &binding);
    return true;
}

// Starts the debug server through host's library (see OrvaneExtensions);
// 0 when it could not start or the library has none.
inline int StartDebugServer(IOrvane* host, int port, bool waitForClient) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, StartDebugServer)) return 0;
    return table->StartDebugServer(port, waitForClient);
}

inline void StopDebugServer(IOrvane* host) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (ORVANE_HAS_EXTENSION(table, StopDebugServer)) table->StopDebugServer();
}

// StartDebugServerWith through host's library; 0 when it could not start or
// the library has none.
inline int StartDebugServer(IOrvane* host, const DebugServerOptions& options) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, StartDebugServerWith)) return 0;
    return table->StartDebugServerWith(&options);
}

// RefuseDebugEnvironment through host's library; false when it has none
// (an older library, which always honours the variables).
inline bool RefuseDebugEnvironment(IOrvane* host) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, RefuseDebugEnvironment)) return false;
    table->RefuseDebugEnvironment();
    return true;
}

// StopDebugServerWithExitCode through host's library, or StopDebugServer.
inline void StopDebugServer(IOrvane* host, int exitCode) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (ORVANE_HAS_EXTENSION(table, StopDebugServerWithExitCode)) {
        table->StopDebugServerWithExitCode(exitCode);
    } else {
        StopDebugServer(host);
    }
}

// ProtectedCall through host's library (see OrvaneExtensions); a library
// without it gets a plain lua_pcall with LuaErrorHandler as the handler.
inline int ProtectedCall(IOrvane* host, lua_State* L, int nargs, int nresults) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (ORVANE_HAS_EXTENSION(table, ProtectedCall)) return table->ProtectedCall(L, nargs, nresults);
    const int functionIndex = lua_gettop(L) - nargs;
    lua_pushcfunction(L, LuaErrorHandler);
    lua_insert(L, functionIndex);
    const int status = lua_pcall(L, nargs, nresults, functionIndex);
    lua_remove(L, functionIndex);
    return status;
}

// AllowNativeModulesWithPackedFiles through host's library (see
// OrvaneExtensions); false when the library has no such switch.
inline bool AllowNativeModulesWithPackedFiles(IOrvane* host, bool allowed) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, AllowNativeModulesWithPackedFiles)) return false;
    table->AllowNativeModulesWithPackedFiles(allowed);
    return true;
}

// AllowPrecompiledStrings through host's library (see OrvaneExtensions);
// false when the library has no such switch (it then loads them).
inline bool AllowPrecompiledStrings(IOrvane* host, bool allowed) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, AllowPrecompiledStrings)) return false;
    table->AllowPrecompiledStrings(allowed);
    return true;
}

// The profiling calls through host's library (see OrvaneExtensions);
// kProfileNoHost when the library has none.
inline int StartProfile(IOrvane* host, const ProfileOptions* options) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, StartProfile) ? table->StartProfile(options) : kProfileNoHost;
}

inline int StopProfile(IOrvane* host) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, StopProfile) ? table->StopProfile() : kProfileNoHost;
}

inline int WriteProfile(IOrvane* host, const char* path) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, WriteProfile) ? table->WriteProfile(path) : kProfileNoHost;
}

inline int TakeProfile(IOrvane* host, int format, ProfileSink sink, void* userData) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, TakeProfile) ? table->TakeProfile(format, sink, userData)
                                                    : kProfileNoHost;
}

inline int SetCollectionBudget(IOrvane* host, int microseconds) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, SetCollectionBudget) ? table->SetCollectionBudget(microseconds)
                                                            : kProfileNoHost;
}

// Line coverage through host's library (see OrvaneExtensions); a library
// without it gives kCoverageUnavailable.
inline int StartCoverage(IOrvane* host, const OrvaneCoverageSettings& settings, char* error,
                         size_t errorSize) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, StartCoverage)) return kCoverageUnavailable;
    return table->StartCoverage(&settings, error, errorSize);
}

inline void StopCoverage(IOrvane* host) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (ORVANE_HAS_EXTENSION(table, StopCoverage)) table->StopCoverage();
}

inline int WriteCoverage(IOrvane* host, const char* utf8Path, char* error, size_t errorSize) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    if (!ORVANE_HAS_EXTENSION(table, WriteCoverage)) return kCoverageUnavailable;
    return table->WriteCoverage(utf8Path, error, errorSize);
}

// The version of host's library; null when it cannot tell.
inline const char* GetOrvaneVersion(IOrvane* host) {
    const OrvaneExtensions* table = GetOrvaneExtensions(host);
    return ORVANE_HAS_EXTENSION(table, GetVersion) ? table->GetVersion() : nullptr;
}

}  // namespace Qel
