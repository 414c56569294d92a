// The extension table that orvane/OrvaneExtensions.h reaches through the Lua
// registry, and the process-wide settings behind it. The heap functions are
// the heap subsystem's own (heap/heap_api.h).
#include "host/extensions.h"

#include <cstring>
#include <new>
#include <string>

#include "base/precompiled_chunks.h"
#include "base/text_buffer.h"
#include "base/vm_context.h"
#include "coverage/coverage.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/session.h"
#include "host/profiling.h"
#include "heap/heap_api.h"
#include "report/protected_call.h"
#include "services/module_searchers.h"

namespace Qel {

namespace {

ErrorObserverSlot errorObserver = {nullptr, nullptr};

const char* ExtensionVersion() { return ORVANE_VERSION; }

void ExtensionSetErrorObserver(ScriptErrorObserver observer, void* userData) {
    errorObserver.observer = observer;
    errorObserver.userData = observer != nullptr ? userData : nullptr;
}

// The process has one VM: the server debugs the host's.
int ExtensionStartDebugServer(int port, bool waitForClient) {
    IOrvane* host = GetOrvaneSingleton();
    return host != nullptr ? Dap::StartDebugServer(host->GetLuaState(), port, waitForClient) : 0;
}

void ExtensionStopDebugServer() { Dap::StopDebugServer(); }

void ExtensionAllowNativeModulesWithPackedFiles(bool allowed) {
    AllowNativeModulesWithPackedFiles(allowed);
}

// The fields that the caller's structSize covers; the others keep their
// defaults.
int ExtensionStartDebugServerWith(const DebugServerOptions* options) {
    IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr || options == nullptr) return 0;
    DebugServerOptions given = {};
    const std::size_t size = options->structSize < sizeof given ? options->structSize : sizeof given;
    std::memcpy(&given, options, size);
    try {
        Dap::ServerSettings settings;
        if (given.listenAddress != nullptr && *given.listenAddress != '\0')
            settings.connection.listenAddress = given.listenAddress;
        if (given.connectHost != nullptr) settings.connection.connectHost = given.connectHost;
        if (given.token != nullptr) settings.token = given.token;
        settings.connection.port = given.port;
        settings.waitForClient = given.waitForClient;
        return Dap::StartDebugServer(host->GetLuaState(), settings);
    } catch (...) {
        return 0;  // the settings' strings could not be made
    }
}

void ExtensionRefuseDebugEnvironment() { Dap::RefuseDebugEnvironment(); }

void ExtensionStopDebugServerWithExitCode(int exitCode) { Dap::StopDebugServer(&exitCode); }

// The handler closure of the process's VM; without a host the slot reads as
// nil and every failure is reported as one the handler never saw.
int ExtensionProtectedCall(lua_State* L, int argumentCount, int resultCount) {
    Dap::StartRequestedDebugServer();
    CallSpanBegins(L, argumentCount);
    const int status = CallProtectedKeepingResults(L, argumentCount, resultCount, CurrentVm().errorHandlerRef);
    LoadSpanEnds();
    return status;
}

void ExtensionAllowPrecompiledStrings(bool allowed) { AllowPrecompiledStrings(allowed); }

// Copies message into the caller's buffer, cut to fit and terminated.
void CopyMessage(const std::string& message, char* buffer, size_t size) {
    CopyToBuffer(message.data(), message.size(), TextBuffer{buffer, size});
}

int CoverageStatus(Coverage::StartResult result) {
    switch (result) {
        case Coverage::StartResult::kStarted: return kCoverageOk;
        case Coverage::StartResult::kInvalidPattern: return kCoverageInvalidPattern;
        case Coverage::StartResult::kAlreadyRunning: return kCoverageAlreadyRunning;
        default: return kCoverageUnavailable;
    }
}

bool ReadCoverageSettings(const OrvaneCoverageSettings& given, Coverage::Settings& settings) {
    if (given.structSize < sizeof(OrvaneCoverageSettings)) return false;
    const auto text = [](const char* pattern) { return pattern != nullptr ? pattern : ""; };
    for (int i = 0; i < given.includeCount; ++i)
        settings.includePatterns.push_back(text(given.includePatterns[i]));
    for (int i = 0; i < given.excludeCount; ++i)
        settings.excludePatterns.push_back(text(given.excludePatterns[i]));
    settings.countStringChunks = given.countStringChunks != 0;
    return true;
}

// The process has one VM: coverage counts the host's.
int ExtensionStartCoverage(const OrvaneCoverageSettings* given, char* error, size_t errorSize) {
    try {
        Coverage::Settings settings;
        if (given != nullptr && !ReadCoverageSettings(*given, settings)) {
            CopyMessage("the coverage settings are of an unknown size", error, errorSize);
            return kCoverageUnavailable;
        }
        IOrvane* host = GetOrvaneSingleton();
        std::string message = "there is no script host";
        const int status =
            host != nullptr ? CoverageStatus(Coverage::Start(host->GetLuaState(), settings, message))
                            : kCoverageUnavailable;
        if (status != kCoverageOk) CopyMessage(message, error, errorSize);
        return status;
    } catch (const std::bad_alloc&) {
        CopyMessage("not enough memory to start coverage", error, errorSize);
        return kCoverageUnavailable;
    }
}

void ExtensionStopCoverage() { Coverage::Stop(); }

int ExtensionWriteCoverage(const char* path, char* error, size_t errorSize) {
    try {
        std::string message;
        if (Coverage::Write(path != nullptr ? path : "", message)) return kCoverageOk;
        CopyMessage(message, error, errorSize);
    } catch (const std::bad_alloc&) {
        CopyMessage("cannot write coverage file: not enough memory", error, errorSize);
    }
    return kCoverageWriteFailed;
}

const OrvaneExtensions kExtensions = {
    sizeof(OrvaneExtensions),
    ExtensionVersion,
    ExtensionSetErrorObserver,
    ExtensionStartDebugServer,
    ExtensionStopDebugServer,
    ExtensionProtectedCall,
    ExtensionAllowNativeModulesWithPackedFiles,
    ExtensionAllowPrecompiledStrings,
    ExtensionStartDebugServerWith,
    ExtensionRefuseDebugEnvironment,
    ExtensionStopDebugServerWithExitCode,
    StartHostProfile,
    StopHostProfile,
    WriteHostProfile,
    TakeHostProfile,
    SetHostCollectionBudget,
    ExtensionStartCoverage,
    ExtensionStopCoverage,
    ExtensionWriteCoverage,
    Heap::ExtensionTakeHeapSnapshot,
    Heap::ExtensionFreeHeapSnapshot,
    Heap::ExtensionGetHeapSnapshotInfo,
    Heap::ExtensionWriteHeapSnapshot,
    Heap::ExtensionDescribeHeapSnapshot,
    Heap::ExtensionDiffHeapSnapshots,
    Heap::ExtensionHeapPathTo,
    Heap::ExtensionHeapObjectId,
    Heap::ExtensionSetAllocationTracking,
    Heap::ExtensionMarkHeap,
    Heap::ExtensionDiffHeapSinceMark,
};

}  // namespace

// Scripts can write the registry (debug.getregistry) but cannot make a C
// closure or touch its upvalues: a closure of the exported LuaErrorHandler
// with the table as its upvalue is something only the library can have put
// there, and the header's helpers check for exactly that. Games built with
// earlier headers read the bare pointer under the legacy key.
void PublishExtensions(lua_State* L) {
    OrvaneExtensions* const table = const_cast<OrvaneExtensions*>(&kExtensions);
    lua_pushlightuserdata(L, table);
    lua_pushcclosure(L, LuaErrorHandler, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, ORVANE_EXTENSIONS_KEY);
    lua_pushlightuserdata(L, table);
    lua_setfield(L, LUA_REGISTRYINDEX, ORVANE_LEGACY_EXTENSIONS_KEY);
}

const OrvaneExtensions& Extensions() { return kExtensions; }

const ErrorObserverSlot& GetErrorObserver() { return errorObserver; }

}  // namespace Qel
