// The process's profiler: one profile at a time of the host's VM, started
// and stopped on the thread that runs Lua. It records the host's spans
// (frames, tick firings, loads, debugger stops, paced collections) through
// the calls below and base/span_probes.h, and samples Lua stacks from a
// thread of its own. The last profile stays in memory until the next start.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
#include <lua.h>
}

#include "profiler/recorder.h"

namespace Qel {
namespace Profiler {

enum class Status {
    kOk = 0,
    kAlreadyRunning,  // Start while a profile runs
    kNotRunning,      // Stop while none runs
    kBadSettings,     // a rate, budget or cap out of range
    kNoProfile,       // nothing recorded to write
    kWriteFailed,     // the file could not be written (reason given)
    kUnknownFormat,   // a path whose extension names no format
};

enum class Format { kUnknown, kTraceEvents, kCpuProfile, kFolded };

// .json, .cpuprofile, .folded (any letter case).
Format FormatOfPath(const std::string& path);

struct ProfileSettings {
    int sampleRate = 1000;           // 1 to kMaxSampleRate samples per second
    double budgetMilliseconds = 0;   // 0, or more than 0 up to kMaxBudgetMilliseconds
    std::size_t maxSamples = 0;      // 0: kDefaultMaxSamples
};
constexpr int kDefaultSampleRate = 1000;
constexpr int kMaxSampleRate = 10000;
constexpr double kMaxBudgetMilliseconds = 60000;
// About 30 MB of samples, ten minutes at 1000 Hz; spans have four times as
// many places. The oldest go first; the files say how many went.
constexpr std::size_t kDefaultMaxSamples = 600000;

// Whether settings are in range; the message names the one that is not.
bool CheckSettings(const ProfileSettings& settings, std::string& message);

// Starts a profile of the VM of mainState; the byte counts come from
// readCounts(countSource). Drops the profile kept from before.
Status Start(lua_State* mainState, const ProfileSettings& settings, ByteCountReader readCounts,
             const void* countSource);
// Stops sampling and closes what is open; the profile is kept.
Status Stop();
bool IsRunning();

// The kept profile (or the running one, as far as it got) in format.
Status Render(Format format, std::string& text);
// Writes it to path in the format its extension names; on failure error
// says what went wrong ("cannot write p: No such file or directory").
Status Write(const std::string& path, std::string& error);

// The host's edges. Each Begins is matched by one SpanEnds.
void FrameBegins();
void LoadBegins(const char* what, const char* name);  // "DoFile", "main.lua"
void CollectionBegins();
void SpanEnds();

// For tests: the data of the kept (or running) profile, or null.
const CProfileData* CurrentData();

}  // namespace Profiler
}  // namespace Qel
