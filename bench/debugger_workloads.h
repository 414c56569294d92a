// The scripts that the debugger and debug-server benchmarks run: a
// call-heavy loop and a frame of a small game, each with a function that
// never runs during the measured call (the place for breakpoints that must
// cost nothing).
#pragma once

extern "C" {
#include <lua.h>
}

namespace OrvaneBench {

struct DebuggerWorkload {
    const char* label;
    const char* function;   // global called with the number of units
    const char* chunkName;  // "@file" name the chunk is loaded under
    const char* text;
    unsigned int idleFirstLine;  // the body of Idle, which never runs
    unsigned int idleLastLine;
};

constexpr int kDebuggerWorkloadCount = 2;
extern const DebuggerWorkload kDebuggerWorkloads[kDebuggerWorkloadCount];
constexpr int kUnitsPerRun = 5000;  // loop iterations, or entity updates

extern const char* const kDebuggerWorkloadLabels[kDebuggerWorkloadCount];

// Loads and runs every workload chunk in L; false when one fails.
bool LoadDebuggerWorkloads(lua_State* L);

}  // namespace OrvaneBench
