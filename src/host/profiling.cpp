// Profiling extensions: checks, the pool's counters as the profile's byte
// source, statuses for the host, and a log line for every failure to write.
#include "host/profiling.h"

#include <cstring>
#include <new>
#include <string>

#include "base/log_line.h"
#include "base/span_probes.h"
#include "debugger/running_function.h"
#include "host/frame_edges.h"
#include "host/memory_pool.h"
#include "host/orvane.h"
#include "host/paced_collection.h"
#include "profiler/profiler.h"

namespace Qel {

namespace {

// Passed to Profiler::Start together with the pool as an opaque pointer. Both counters only grow,
// so the bytes of a span are the difference of two reads: 1000 then 1600 allocated means 600 bytes
// of growth.
Profiler::ByteCounts ReadCounts(const void* pool) {
    const PoolCounters counters = ReadPoolCounters(static_cast<const MemoryPool*>(pool));
    return {counters.allocatedBytes, counters.freedBytes};
}

int StatusOf(Profiler::Status status) {
    switch (status) {
        case Profiler::Status::kOk: return kProfileOk;
        case Profiler::Status::kAlreadyRunning: return kProfileAlreadyRunning;
        case Profiler::Status::kNotRunning: return kProfileNotRunning;
        case Profiler::Status::kBadSettings: return kProfileBadOptions;
        case Profiler::Status::kNoProfile: return kProfileNothingRecorded;
        case Profiler::Status::kWriteFailed: return kProfileWriteFailed;
        case Profiler::Status::kUnknownFormat: return kProfileUnknownFormat;
    }
    // Reached only by a value outside the cases above.
    return kProfileBadOptions;
}

// Builds the host when there is none yet, so starting a profile or setting a budget can create the
// VM. Null when construction failed.
COrvane* Host() { return static_cast<COrvane*>(GetOrvaneSingleton()); }

// A line that finds no memory is dropped, so the caller still returns its own status.
void LogProfileLine(const std::string& line) noexcept {
    try {
        LogLine(line);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

int StartHostProfile(const ProfileOptions* options) {
    COrvane* host = Host();
    if (host == nullptr || host->GetMemoryPool() == nullptr) return kProfileNoHost;
    Profiler::ProfileSettings settings;
    if (options != nullptr) {
        // A smaller structure may end before the fields read below; a larger one is accepted and
        // its extra bytes are ignored.
        if (options->structSize < sizeof(ProfileOptions)) return kProfileBadOptions;
        // A rate of 0 keeps the default of ProfileSettings, while the other two fields are copied
        // as they are, zero included.
        if (options->sampleRate != 0) settings.sampleRate = options->sampleRate;
        settings.budgetMilliseconds = options->budgetMilliseconds;
        settings.maxSamples = options->maxSamples;
    }
    const int status = StatusOf(Profiler::Start(host->GetLuaState(), settings, ReadCounts, host->GetMemoryPool()));
    RenewFrameObserver();
    return status;
}

int StopHostProfile() {
    const int status = StatusOf(Profiler::Stop());
    RenewFrameObserver();
    return status;
}

int WriteHostProfile(const char* path) {
    if (path == nullptr) return kProfileWriteFailed;
    try {
        std::string error;
        const Profiler::Status status = Profiler::Write(path, error);
        if (status != Profiler::Status::kOk) LogProfileLine(error);
        return StatusOf(status);
    } catch (const std::exception&) {
        LogProfileLine(std::string("cannot write profile ") + path + ": out of memory");
        return kProfileWriteFailed;
    }
}

int TakeHostProfile(int format, ProfileSink sink, void* userData) {
    if (sink == nullptr) return kProfileBadOptions;
    // A format number that matches none of the three stays kUnknown and is left to Render to
    // judge.
    Profiler::Format chosen = Profiler::Format::kUnknown;
    if (format == kProfileTraceEvents) chosen = Profiler::Format::kTraceEvents;
    if (format == kProfileCpuProfile) chosen = Profiler::Format::kCpuProfile;
    if (format == kProfileFoldedStacks) chosen = Profiler::Format::kFolded;
    try {
        std::string text;
        const Profiler::Status status = Profiler::Render(chosen, text);
        // The text is a local string, so the sink must copy what it wants to keep. A
        // std::exception thrown by the sink ends as kProfileWriteFailed.
        if (status == Profiler::Status::kOk) sink(text.data(), text.size(), userData);
        return StatusOf(status);
    } catch (const std::exception&) {
        return kProfileWriteFailed;
    }
}

int SetHostCollectionBudget(int microseconds) {
    COrvane* host = Host();
    if (host == nullptr) return kProfileNoHost;
    if (!SetCollectionBudget(host->GetLuaState(), microseconds)) return kProfileBadOptions;
    RenewFrameObserver();
    return kProfileOk;
}

void LoadSpanBegins(const char* what, const char* name) {
    if (activeSpanProbes != nullptr) Profiler::LoadBegins(what, name);
}

namespace {

// Where the Lua function at index is defined ("game.lua:12", a main chunk
// "game.lua"), from its prototype: nothing is pushed or allocated in the VM,
// whose stack may be full. Empty for a native function.
std::string DefinitionOf(lua_State* L, int index) {
    // The prototype read below exists only in a Lua closure, so native functions must be turned
    // away first.
    if (lua_type(L, index) != LUA_TFUNCTION || lua_iscfunction(L, index) || !CanReadRunningFunctions(L)) return "";
    const auto* closure = static_cast<const LuaObjects::Closure*>(lua_topointer(L, index));
    const RunningFunction function = DescribeProto(*closure->l.p);
    const char* source = function.source;
    std::string name;
    if (source[0] == '@' || source[0] == '=') {
        name = source + 1;
    } else {  // a chunk from a string: its first line, shortened
        // Only the first line is kept: "x = 1\nreturn x" gives [string "x = 1"].
        name.assign(source, std::strcspn(source, "\r\n"));
        // 40 characters stay whole; 41 become 37 plus three dots, 40 again.
        if (name.size() > 40) name = name.substr(0, 37) + "...";
        name = "[string \"" + name + "\"]";
    }
    return function.lineDefined == 0 ? name : name + ":" + std::to_string(function.lineDefined);
}

}  // namespace

void CallSpanBegins(lua_State* L, int argumentCount) {
    if (activeSpanProbes == nullptr) return;
    try {
        // The function lies just below its arguments: with 5 values on the stack and 2 arguments
        // it is at index 3.
        const int index = lua_gettop(L) - argumentCount;
        Profiler::LoadBegins("ProtectedCall", index >= 1 ? DefinitionOf(L, index).c_str() : nullptr);
    } catch (const std::bad_alloc&) {
        // The span is opened even without a name, so that the LoadSpanEnds that follows has a
        // beginning to close.
        Profiler::LoadBegins("ProtectedCall", nullptr);
    }
}

bool IsProfiling() { return activeSpanProbes != nullptr; }

void LoadSpanEnds() {
    if (activeSpanProbes != nullptr) Profiler::SpanEnds();
}

// Release calls this while the Lua state is still open. The paced VM is forgotten before the
// observer is renewed, so that no later frame steps the collector of a closed state.
void EndProfilingOfHost() {
    if (Profiler::IsRunning()) Profiler::Stop();
    ForgetPacedVm();
    RenewFrameObserver();
}

}  // namespace Qel
