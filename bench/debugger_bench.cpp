// What the debugger costs a running script, side by side in one run: no
// hook, after continue, the light mask, the full mask with ten breakpoints
// that are never hit (the literal hit test against ours), and a step over a
// heavy callee. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "debugger/debugger.h"
#include "host/orvane.h"
#include "lua/lua_ex.h"

namespace {

using Qel::CLuaDebugger;
using Qel::COrvane;

// Small function calls in a loop: per iteration three line events (the
// loop line, add's line, the for line), a call and a return.
const char* const kWork =
    "local function add(a, b)\n"   // 1
    "  return a + b\n"             // 2
    "end\n"                        // 3
    "function Work(n)\n"           // 4
    "  local s = 0\n"              // 5
    "  for i = 1, n do\n"          // 6
    "    s = add(s, i)\n"          // 7
    "  end\n"                      // 8
    "  return s\n"                 // 9
    "end\n"                        // 10
    // One line, so that a step over armed on it ends when Step returns,
    // without a stop: what is measured is the callee under the step.
    "function Step() Work(5000) end\n";  // 11
const char* const kWorkName = "@bench_work.lua";
constexpr int kCallsPerRun = 5000;

COrvane* host = nullptr;
lua_State* mainState = nullptr;
lua_State* continuedThread = nullptr;  // stopped once in the debugger, then continued

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
}

void RunWork(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "Work");
    lua_pushinteger(L, kCallsPerRun);
    lua_pcall(L, 1, 0, 0);
}

// A fresh debugger object for L with ten breakpoints, none of them on a
// line that Work runs (onRunningLines: on those lines, but in another file).
CLuaDebugger* DebuggerWithTenBreakPoints(lua_State* L, bool onRunningLines) {
    CLuaDebugger* debugger = host->CreateDebugger(L);
    for (unsigned int i = 0; i < 10; ++i) {
        if (onRunningLines)
            debugger->BreakPoints().Add(i < 5 ? "@other.lua" : "@Other/AI.lua", 2 + i % 8);
        else
            debugger->BreakPoints().Add(kWorkName, 20 + i);
    }
    return debugger;
}

void EmptyHook(lua_State*, lua_Debug*) {}

// The hit test as literally described: two lua_getinfo calls and a set
// lookup on every event, then the decision for "no step armed".
void NaiveHook(lua_State* L, lua_Debug* ar) {
    COrvane* owner = Qel::GetHostFromState(L);
    CLuaDebugger* debugger = owner != nullptr ? owner->GetDebugger() : nullptr;
    if (debugger == nullptr || L != debugger->GetLuaState()) return;
    bool hit = false;
    if (debugger->HasBreakPoints()) {
        lua_getinfo(L, "S", ar);
        lua_getinfo(L, "l", ar);
        const unsigned int line = static_cast<unsigned int>(ar->currentline);
        hit = debugger->BreakPoints().Contains(ar->source, line);
    }
    if (debugger->GetTargetDepth() == -1 && ar->event == LUA_HOOKLINE && hit) std::abort();
}

// LuaHook with the host found through the registry-held user slot instead
// of the allocator data: what the fast path of GetHostFromState saves.
void SlotLookupHook(lua_State* L, lua_Debug* ar) {
    COrvane* owner = static_cast<COrvane*>(luaex_getuserslot(L));
    if (CLuaDebugger* debugger = owner->GetDebugger()) debugger->OnHook(L, ar);
}

void RunWithHook(benchmark::State& state, lua_Hook hook, int mask, bool breakPoints,
                 bool onRunningLines = false) {
    lua_State* thread = NewThread();
    if (breakPoints) DebuggerWithTenBreakPoints(thread, onRunningLines);
    else host->CreateDebugger(thread);
    lua_sethook(thread, hook, mask, 0);
    for (auto _ : state) RunWork(thread);
    lua_sethook(thread, nullptr, 0, 0);
}

void BM_NoHook(benchmark::State& state) { RunWithHook(state, nullptr, 0, false); }

void BM_AfterContinueNoBreakpoints(benchmark::State& state) {
    if (lua_gethook(continuedThread) != nullptr) state.SkipWithError("continue left a hook");
    for (auto _ : state) RunWork(continuedThread);
}

void BM_LightMask(benchmark::State& state) {
    RunWithHook(state, Qel::LuaHook, Qel::kLightHookMask, true);
}

void BM_EmptyHookFullMask(benchmark::State& state) {
    RunWithHook(state, EmptyHook, Qel::kFullHookMask, false);
}

void BM_TenBreakpointsNaive(benchmark::State& state) {
    RunWithHook(state, NaiveHook, Qel::kFullHookMask, true);
}

void BM_TenBreakpoints(benchmark::State& state) {
    RunWithHook(state, Qel::LuaHook, Qel::kFullHookMask, true);
}

void BM_TenBreakpointsSlotLookup(benchmark::State& state) {
    RunWithHook(state, SlotLookupHook, Qel::kFullHookMask, true);
}

void BM_TenBreakpointsOnRunningLines(benchmark::State& state) {
    RunWithHook(state, Qel::LuaHook, Qel::kFullHookMask, true, true);
}

void RunStep(lua_State* thread) {
    lua_getfield(thread, LUA_GLOBALSINDEX, "Step");
    lua_pcall(thread, 0, 0, 0);
}

void BM_HeavyCalleeNoHook(benchmark::State& state) {
    lua_State* thread = NewThread();
    for (auto _ : state) RunStep(thread);
}

// What the console's next does at a stop on Step's line; then the callee
// runs under the armed step.
void ArmStepOverHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) Qel::GetHostFromState(L)->GetDebugger()->StepOver();
}

void BM_StepOverHeavyCallee(benchmark::State& state) {
    lua_State* thread = NewThread();
    CLuaDebugger* debugger = host->CreateDebugger(thread);
    for (auto _ : state) {
        lua_sethook(thread, ArmStepOverHook, LUA_MASKLINE, 0);
        RunStep(thread);
    }
    // A stop would have reset the target; the step must still be pending.
    if (debugger->GetTargetDepth() != 1) state.SkipWithError("the step stopped");
    lua_sethook(thread, nullptr, 0, 0);
}

BENCHMARK(BM_NoHook);
BENCHMARK(BM_AfterContinueNoBreakpoints);
BENCHMARK(BM_LightMask);
BENCHMARK(BM_EmptyHookFullMask);
BENCHMARK(BM_TenBreakpointsNaive);
BENCHMARK(BM_TenBreakpoints);
BENCHMARK(BM_TenBreakpointsSlotLookup);
BENCHMARK(BM_TenBreakpointsOnRunningLines);
BENCHMARK(BM_HeavyCalleeNoHook);
BENCHMARK(BM_StepOverHeavyCallee);

// The console reporter, which also keeps each benchmark's median (or only)
// time and prints the ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (single || median))
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios() const {
        const char* const pairs[][2] = {
            {"BM_AfterContinueNoBreakpoints", "BM_NoHook"},
            {"BM_LightMask", "BM_NoHook"},
            {"BM_EmptyHookFullMask", "BM_NoHook"},
            {"BM_TenBreakpointsNaive", "BM_NoHook"},
            {"BM_TenBreakpoints", "BM_NoHook"},
            {"BM_TenBreakpointsSlotLookup", "BM_NoHook"},
            {"BM_TenBreakpointsOnRunningLines", "BM_NoHook"},
            {"BM_TenBreakpointsNaive", "BM_TenBreakpoints"},
            {"BM_TenBreakpoints", "BM_EmptyHookFullMask"},
            {"BM_StepOverHeavyCallee", "BM_HeavyCalleeNoHook"},
        };
        std::printf("\nratios (median times):\n");
        for (const auto& pair : pairs) {
            const auto variant = times.find(pair[0]);
            const auto baseline = times.find(pair[1]);
            if (variant == times.end() || baseline == times.end()) continue;
            std::printf("  %-32s / %-22s %6.2f\n", pair[0], pair[1], variant->second / baseline->second);
        }
    }

private:
    std::map<std::string, double> times;
};

// Stops continuedThread once at adb() and continues it from scripted input,
// as a developer would; the console's lines appear once, before the table.
bool StopOnceAndContinue() {
    const std::filesystem::path input =
        std::filesystem::temp_directory_path() / "orvane_debugger_bench_input.txt";
    std::FILE* file = std::fopen(input.string().c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("c\n", file);
    std::fclose(file);
    if (std::freopen(input.string().c_str(), "r", stdin) == nullptr) return false;
    std::printf("one stop in the debugger, continued from scripted input:\n");
    const char* chunk = "adb()\nlocal stopped = true\n";
    if (luaL_loadbuffer(continuedThread, chunk, std::strlen(chunk), "=bench stop") != 0) return false;
    lua_pcall(continuedThread, 0, 0, 0);
    std::printf("\n");
    std::filesystem::remove(input);
    return lua_gethook(continuedThread) == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Unless the command line says otherwise: medians of seven runs, taken
    // in random order across the variants so that drift in the machine's
    // load spreads over all of them.
    std::vector<char*> arguments(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) arguments.insert(arguments.end(), {repetitions, interleaving, aggregatesOnly});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    host = static_cast<COrvane*>(GetOrvaneSingleton());
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (luaL_loadbuffer(mainState, kWork, std::strlen(kWork), kWorkName) != 0 ||
        lua_pcall(mainState, 0, 0, 0) != 0)
        return 1;
    continuedThread = NewThread();
    if (!StopOnceAndContinue()) std::printf("(the stop and continue did not work as expected)\n");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    ReleaseOrvaneSingleton();
    return 0;
}
