// What the console debugger costs a running script after continue, side by
// side in one run: no hook, an empty call hook on every thread (the floor of
// any hook that hears of calls), the debugger with no breakpoints, and the
// debugger with breakpoints that are never hit (in a function that never
// runs, past the end of the file, in another file), with the call-heavy loop
// in a file's main chunk, in a function, in a tick and in a coroutine, and a
// game frame; also a step over a heavy callee. Prints time ratios and, where
// valgrind is installed, exact instruction counts of one run of each case,
// against no hook and against the empty call hook.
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
#include "vm/vm_threads.h"

namespace {

using Qel::CLuaDebugger;
using Qel::COrvane;

using OrvaneBench::BreakPointPlace;
using OrvaneBench::DebuggerWorkload;
using OrvaneBench::kDebuggerWorkloads;
using Workload = DebuggerWorkload;
constexpr auto& kWorkloads = kDebuggerWorkloads;

COrvane* host = nullptr;
lua_State* mainState = nullptr;

void EmptyHook(lua_State*, lua_Debug*) {}

enum HookCase { kNone, kEmptyCall, kNoBreakPoints, kIdle, kPastTheEnd, kOtherFile, kCaseCount };
const char* const kCaseNames[kCaseCount] = {
    "no hook", "empty call hook", "continued, no breakpoints",
    "continued, bp in a function not run", "continued, bp past the end",
    "continued, bp in another file"};

void SetEmptyCallHook(lua_State* thread, void*) { lua_sethook(thread, EmptyHook, LUA_MASKCALL, 0); }
void RemoveHook(lua_State* thread, void*) { lua_sethook(thread, nullptr, 0, 0); }

// The VM in the state of the case: hooks on every thread, or a debugger
// object that continued with its breakpoints.
void EnterCase(int hookCase, const Workload& workload) {
    if (hookCase == kEmptyCall) Qel::ForEachThread(mainState, SetEmptyCallHook, nullptr);
    if (hookCase < kNoBreakPoints) return;
    CLuaDebugger* debugger = host->CreateDebugger(mainState);
    if (hookCase != kNoBreakPoints) {
        const auto lines = OrvaneBench::BreakPointsAt(static_cast<BreakPointPlace>(hookCase - kIdle), workload);
        for (unsigned int line = lines.first; line <= lines.last; ++line)
            debugger->BreakPoints().Add(lines.chunkName, line);
    }
    debugger->Continue();
}

void LeaveCase() {
    if (host->GetDebugger() != nullptr) {
        host->CreateDebugger(mainState);  // a fresh one, with nothing to watch
        host->GetDebugger()->Continue();
    }
    Qel::ForEachThread(mainState, RemoveHook, nullptr);
}

void BM_Hook(benchmark::State& state, int hookCase, const Workload* workload) {
    EnterCase(hookCase, *workload);
    for (auto _ : state) orvane_bench_measured(mainState, workload->function, OrvaneBench::kUnitsPerRun);
    LeaveCase();
}

void RunStep(lua_State* thread) {
    lua_getfield(thread, LUA_GLOBALSINDEX, "Step");
    lua_pcall(thread, 0, 0, 0);
}

void BM_HeavyCalleeNoHook(benchmark::State& state) {
    for (auto _ : state) RunStep(mainState);
}

// What the console's next does at a stop on Step's line; then the callee
// runs under the armed step.
void ArmStepOverHook(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) host->GetDebugger()->StepOver();
}

void BM_StepOverHeavyCallee(benchmark::State& state) {
    CLuaDebugger* debugger = host->CreateDebugger(mainState);
    for (auto _ : state) {
        lua_sethook(mainState, ArmStepOverHook, LUA_MASKLINE, 0);
        RunStep(mainState);
    }
    // A stop would have reset the target; the step must still be pending.
    if (debugger->GetTargetDepth() != 1) state.SkipWithError("the step stopped");
    LeaveCase();
}

std::string BenchName(int hookCase, const Workload& workload) {
    return std::string(workload.label) + "/" + kCaseNames[hookCase];
}

// Time for the loop in a function and the game frame; the instruction counts
// cover every workload.
bool Timed(const Workload& workload) {
    return std::strcmp(workload.function, "CallHeavy") == 0 || std::strcmp(workload.function, "GameMix") == 0;
}

void RegisterBenchmarks() {
    for (const Workload& workload : kWorkloads) {
        if (!Timed(workload)) continue;
        for (int hookCase = 0; hookCase < kCaseCount; ++hookCase)
            benchmark::RegisterBenchmark(BenchName(hookCase, workload).c_str(), BM_Hook, hookCase, &workload);
    }
    benchmark::RegisterBenchmark("step over/heavy callee, no hook", BM_HeavyCalleeNoHook);
    benchmark::RegisterBenchmark("step over/heavy callee, stepped", BM_StepOverHeavyCallee);
}

// The ratios to the empty call hook, from the medians the reporter kept.
void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against the empty call hook (median times):\n");
    for (const Workload& workload : kWorkloads) {
        if (!Timed(workload)) continue;
        for (int hookCase = kNoBreakPoints; hookCase < kCaseCount; ++hookCase)
            std::printf("  %-10s %-36s %6.2fx\n", workload.label, kCaseNames[hookCase],
                        reporter.Ratio(BenchName(hookCase, workload), BenchName(kEmptyCall, workload)));
    }
    std::printf("  step over a heavy callee against no hook: %.2fx\n",
                reporter.Ratio("step over/heavy callee, stepped", "step over/heavy callee, no hook"));
}

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int hookCase, int workload) {
    EnterCase(hookCase, kWorkloads[workload]);
    OrvaneBench::CountOneRun(mainState, kWorkloads[workload].function, OrvaneBench::kUnitsPerRun);
    return 0;
}

void PrintResults(const OrvaneBench::MedianReporter& reporter) {
    PrintRatios(reporter);
    OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, OrvaneBench::kDebuggerWorkloadLabels,
                                        OrvaneBench::kDebuggerWorkloadCount, kEmptyCall);
}

}  // namespace

int main(int argc, char** argv) {
    host = static_cast<COrvane*>(GetOrvaneSingleton());
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState)) return 1;
    const int status = OrvaneBench::RunCountOrMedians(argc, argv, CountOnce, RegisterBenchmarks, PrintResults);
    ReleaseOrvaneSingleton();
    return status;
}
