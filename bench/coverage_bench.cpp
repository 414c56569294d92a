// What line coverage costs a running script, side by side in one run, on
// the debugger benchmark's workloads (a call-heavy loop in a main chunk, a
// function, a tick and a coroutine, and a frame of a small game): no
// coverage; coverage counting the workload; coverage with the workload's
// file excluded by pattern; and, for scale, a line hook in Lua that asks
// debug.getinfo at every line, as a pure-Lua coverage tool does (set on the
// workload's thread, it does not see the tick or the coroutine). Prints the
// ratios to no coverage, and, where valgrind is installed, exact instruction
// counts of one run of each case.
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

#include "coverage/coverage.h"
#include "debugger_workloads.h"
#include "instruction_count.h"
#include "median_reporter.h"
#include "orvane/Orvane.h"

namespace {

using OrvaneBench::DebuggerWorkload;
using OrvaneBench::kDebuggerWorkloads;

enum class Case { kOff, kCounting, kExcluded, kLuaHook };
constexpr int kCaseCount = 4;
const char* const kCaseNames[kCaseCount] = {"no coverage", "coverage", "excluded by pattern",
                                            "Lua hook, debug.getinfo"};

lua_State* mainState = nullptr;

// The hook of a pure-Lua coverage tool: a table of hits per source, filled
// from debug.getinfo at every line.
const char* const kLuaCoverageHook =
    "local hits = {}\n"
    "return function(thread)\n"
    "  debug.sethook(thread, function(_, line)\n"
    "    local source = debug.getinfo(2, 'S').source\n"
    "    local counts = hits[source]\n"
    "    if not counts then counts = {} hits[source] = counts end\n"
    "    counts[line] = (counts[line] or 0) + 1\n"
    "  end, 'l')\n"
    "end\n";

// Coverage as the case has it, then a thread for the workload, made after
// the start as a game's coroutines would be.
lua_State* ThreadFor(Case benchCase) {
    Qel::Coverage::Stop();
    if (benchCase == Case::kCounting || benchCase == Case::kExcluded) {
        Qel::Coverage::Settings settings;
        if (benchCase == Case::kExcluded) settings.excludePatterns = {"bench_*.lua"};
        std::string error;
        if (Qel::Coverage::Start(mainState, settings, error) != Qel::Coverage::StartResult::kStarted) {
            std::fprintf(stderr, "coverage did not start: %s\n", error.c_str());
            std::exit(1);
        }
    }
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    if (benchCase == Case::kLuaHook) {
        luaL_loadstring(mainState, kLuaCoverageHook);
        lua_call(mainState, 0, 1);
        lua_pushthread(thread);
        lua_xmove(thread, mainState, 1);
        lua_call(mainState, 1, 0);
    }
    return thread;
}

void BM_Coverage(benchmark::State& state, Case benchCase, const DebuggerWorkload* workload) {
    lua_State* thread = ThreadFor(benchCase);
    for (auto _ : state) orvane_bench_measured(thread, workload->function, OrvaneBench::kUnitsPerRun);
    Qel::Coverage::Stop();
    lua_sethook(thread, nullptr, 0, 0);
}

std::string BenchName(Case benchCase, const DebuggerWorkload& workload) {
    return std::string(workload.label) + "/" + kCaseNames[static_cast<int>(benchCase)];
}

void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against no coverage (median times):\n");
    for (const DebuggerWorkload& workload : kDebuggerWorkloads) {
        std::printf("  %-8s", workload.label);
        for (int c = 1; c < kCaseCount; ++c)
            std::printf("  %s %.2fx", kCaseNames[c],
                        reporter.Ratio(BenchName(static_cast<Case>(c), workload),
                                       BenchName(Case::kOff, workload)));
        std::printf("\n");
    }
}

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int benchCase, int workload) {
    lua_State* thread = ThreadFor(static_cast<Case>(benchCase));
    if (static_cast<Case>(benchCase) == Case::kOff && lua_gethook(thread) != nullptr) return 1;
    OrvaneBench::CountOneRun(thread, kDebuggerWorkloads[workload].function, OrvaneBench::kUnitsPerRun);
    return 0;
}

void RegisterBenchmarks() {
    for (const DebuggerWorkload& workload : kDebuggerWorkloads)
        for (int c = 0; c < kCaseCount; ++c)
            benchmark::RegisterBenchmark(BenchName(static_cast<Case>(c), workload).c_str(), BM_Coverage,
                                         static_cast<Case>(c), &workload);
}

void PrintResults(const OrvaneBench::MedianReporter& reporter) {
    PrintRatios(reporter);
    OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, OrvaneBench::kDebuggerWorkloadLabels,
                                        OrvaneBench::kDebuggerWorkloadCount);
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState)) return 1;
    const int status = OrvaneBench::RunCountOrMedians(argc, argv, CountOnce, RegisterBenchmarks, PrintResults);
    ReleaseOrvaneSingleton();
    return status;
}
