// What the debugger costs a running script, side by side in one run, on two
// workloads (a call-heavy loop and a game-like mix): no hook, an empty line
// hook, an empty full-mask hook (the floors), and the debugger after
// continue with ten breakpoints that are never hit; also a step over a
// heavy callee. Prints the ratios to no hook, and, where valgrind is
// installed, exact instruction counts of one run of each case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger_workloads.h"
#include "instruction_count.h"
#include "median_reporter.h"
#include "orvane/Orvane.h"
#include "debugger/debugger.h"
#include "host/orvane.h"

namespace {

using Qel::CLuaDebugger;
using Qel::COrvane;

using OrvaneBench::DebuggerWorkload;
using OrvaneBench::kDebuggerWorkloads;
using Workload = DebuggerWorkload;
constexpr auto& kWorkloads = kDebuggerWorkloads;

COrvane* host = nullptr;
lua_State* mainState = nullptr;

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
}

void EmptyHook(lua_State*, lua_Debug*) {}

enum class HookCase { kNone, kEmptyLine, kEmptyFull, kContinued };
const char* const kCaseNames[] = {"no hook", "empty line hook", "empty full hook",
                                  "continued, 10 breakpoints"};

// A thread in the state of the case. Continued: a debugger object for the
// thread with ten breakpoints in the workload's file, none on a line it
// runs, then what the console's continue does.
lua_State* ThreadFor(HookCase hookCase, const Workload& workload) {
    lua_State* thread = NewThread();
    switch (hookCase) {
        case HookCase::kNone: break;
        case HookCase::kEmptyLine: lua_sethook(thread, EmptyHook, LUA_MASKLINE, 0); break;
        case HookCase::kEmptyFull: lua_sethook(thread, EmptyHook, Qel::kFullHookMask, 0); break;
        case HookCase::kContinued: {
            CLuaDebugger* debugger = host->CreateDebugger(thread);
            for (unsigned int i = 0; i < 10; ++i)
                debugger->BreakPoints().Add(workload.chunkName, 100 + i);
            debugger->Continue();
            break;
        }
    }
    return thread;
}

void BM_Hook(benchmark::State& state, HookCase hookCase, const Workload* workload) {
    lua_State* thread = ThreadFor(hookCase, *workload);
    for (auto _ : state) orvane_bench_measured(thread, workload->function, OrvaneBench::kUnitsPerRun);
    lua_sethook(thread, nullptr, 0, 0);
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
void ArmStepOverHook(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) host->GetDebugger()->StepOver();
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

std::string BenchName(HookCase hookCase, const Workload& workload) {
    return std::string(workload.label) + "/" + kCaseNames[static_cast<int>(hookCase)];
}

void RegisterBenchmarks() {
    for (const Workload& workload : kWorkloads)
        for (HookCase hookCase : {HookCase::kNone, HookCase::kEmptyLine, HookCase::kEmptyFull,
                                  HookCase::kContinued})
            benchmark::RegisterBenchmark(BenchName(hookCase, workload).c_str(), BM_Hook,
                                         hookCase, &workload);
    benchmark::RegisterBenchmark("step over/heavy callee, no hook", BM_HeavyCalleeNoHook);
    benchmark::RegisterBenchmark("step over/heavy callee, stepped", BM_StepOverHeavyCallee);
}

// The ratios to no hook, from the medians the reporter kept.
void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against no hook (median times):\n");
    std::printf("  %-8s", "");
    for (int c = 1; c < 4; ++c) std::printf("  %26s", kCaseNames[c]);
    std::printf("\n");
    for (const Workload& workload : kWorkloads) {
        std::printf("  %-8s", workload.label);
        for (int c = 1; c < 4; ++c)
            std::printf("  %25.2fx",
                        reporter.Ratio(BenchName(static_cast<HookCase>(c), workload),
                                       BenchName(HookCase::kNone, workload)));
        std::printf("\n");
    }
    std::printf("  step over a heavy callee: %.2fx\n",
                reporter.Ratio("step over/heavy callee, stepped", "step over/heavy callee, no hook"));
}

// ---- instruction counts ----------------------------------------------------

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int hookCase, int workload) {
    lua_State* thread = ThreadFor(static_cast<HookCase>(hookCase), kWorkloads[workload]);
    OrvaneBench::CountOneRun(thread, kWorkloads[workload].function, OrvaneBench::kUnitsPerRun);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    host = static_cast<COrvane*>(GetOrvaneSingleton());
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState)) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0)
        return CountOnce(std::atoi(argv[2]), std::atoi(argv[3]));

    OrvaneBench::InitializeForMedians(argc, argv);
    RegisterBenchmarks();

    OrvaneBench::MedianReporter reporter(OrvaneBench::TimeKind::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    OrvaneBench::PrintInstructionCounts(kCaseNames, static_cast<int>(std::size(kCaseNames)), OrvaneBench::kDebuggerWorkloadLabels,
                                        OrvaneBench::kDebuggerWorkloadCount);
    benchmark::Shutdown();
    ReleaseOrvaneSingleton();
    return 0;
}
