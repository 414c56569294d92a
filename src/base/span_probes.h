// The edges of the spans a profile measures (tick firings, debugger stops),
// for the subsystems that reach them without including the profiler: the
// profiler installs its probes here while a profile runs. Nothing else.
#pragma once

struct lua_State;

namespace Qel {

struct SpanProbes {
    // A tick's function, at the top of L, is about to run; tickName is
    // RegisterLuaTickEx's name, empty for a plain tick.
    void (*tickBegins)(lua_State* L, const char* tickName);
    // A debugger stop begins: the script waits for the developer.
    void (*stopBegins)();
    // The span begun last ends (a tick's call returned, a stop resumed).
    void (*spanEnds)();
};

// Null while no profile runs: then a span's edge costs one load and a test
// (hidden, so that the load needs no indirection in the shared library).
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
extern const SpanProbes* activeSpanProbes;

// Debugger steps armed now, in any front end (the stepping engine counts
// them): while one is, the script runs under the developer's step and a
// profile takes no samples.
void CountArmedStep(int change);
bool IsAnyStepArmed();

}  // namespace Qel
