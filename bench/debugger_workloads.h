// The scripts that the debugger and debug-server benchmarks run: a
// call-heavy loop, the worst case for any hook, with the loop in a file's
// main chunk, in a function, in a tick and in a coroutine, and a frame of a
// small game; and the places for breakpoints that must cost nothing (a
// function that never runs, lines past the end of the file, another file).
#pragma once

extern "C" {
#include <lua.h>
}

namespace OrvaneBench {

// Where the measured loop runs: the global called with the number of units
// (loop iterations, or entity updates), and the file it runs in.
struct DebuggerWorkload {
    const char* label;
    const char* function;
    const char* chunkName;  // "@file" name of the file the loop is in
};

constexpr int kDebuggerWorkloadCount = 5;
extern const DebuggerWorkload kDebuggerWorkloads[kDebuggerWorkloadCount];
extern const char* const kDebuggerWorkloadLabels[kDebuggerWorkloadCount];
constexpr int kUnitsPerRun = 5000;

// Breakpoints that are never hit, by where they are.
enum class BreakPointPlace { kIdleFunction, kPastTheEnd, kOtherFile };
constexpr int kBreakPointPlaceCount = 3;
extern const char* const kBreakPointPlaceNames[kBreakPointPlaceCount];
struct BreakPointLines {
    const char* chunkName;
    unsigned int first;
    unsigned int last;
};
// The breakpoint lines of place for a workload's file.
BreakPointLines BreakPointsAt(BreakPointPlace place, const DebuggerWorkload& workload);

// Loads and runs every workload file in L and registers the tick; false
// when one fails.
bool LoadDebuggerWorkloads(lua_State* L);

}  // namespace OrvaneBench
