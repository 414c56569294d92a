// What an attached IDE costs a running script, side by side in one run:
// no client; an empty call hook on every thread, for scale; a client
// attached with no breakpoints; and a client with breakpoints that are
// never hit (in a function that never runs, past the end of the file, in
// another file); with the call-heavy loop in a file's main chunk, in a
// function, in a tick and in a coroutine, and a game frame. The client is
// this program, speaking the protocol over the loopback. Prints time ratios
// and, where valgrind is installed, exact instruction counts of one run of
// each case, against no client and against the empty call hook.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger/dap/debug_server.h"
#include "dap_bench_client.h"
#include "debugger_workloads.h"
#include "instruction_count.h"
#include "median_reporter.h"
#include "orvane/Orvane.h"
#include "vm/vm_threads.h"

namespace {

using OrvaneBench::DebuggerWorkload;
using OrvaneBench::kDebuggerWorkloadCount;
using OrvaneBench::kDebuggerWorkloads;

enum Case {
    kNoClient,
    kEmptyCallHook,        // on every thread, for scale
    kAttached,             // no breakpoints: no hook
    kIdle,                 // breakpoints that are never hit, by place
    kPastTheEnd,
    kOtherFile,
    kCaseCount,
};
const char* const kCaseNames[kCaseCount] = {
    "no client", "empty call hook", "attached, no breakpoints",
    "attached, bp in a function not run", "attached, bp past the end",
    "attached, bp in another file"};

lua_State* mainState = nullptr;

// The breakpoints of a file: its lines first to last, or none.
bool SetBreakPoints(const char* chunkName, unsigned int first, unsigned int last) {
    std::string lines = "[";
    for (unsigned int line = first; line <= last && last != 0; ++line)
        lines += (line == first ? "" : ",") + std::string("{\"line\":") + std::to_string(line) + "}";
    lines += "]";
    return OrvaneBench::SetBreakPointsOf(chunkName, lines);
}

void EmptyHook(lua_State*, lua_Debug*) {}
void SetEmptyCallHook(lua_State* thread, void*) { lua_sethook(thread, EmptyHook, LUA_MASKCALL, 0); }
int hookedThreads = 0;
void CountHooked(lua_State* thread, void*) { hookedThreads += lua_gethook(thread) != nullptr; }

// The VM in the state of the case; false (with the reason printed) when it
// is not as the case says.
bool EnterCase(Case which, const DebuggerWorkload& workload) {
    bool entered = true;
    if (which == kEmptyCallHook) Qel::ForEachThread(mainState, SetEmptyCallHook, nullptr);
    if (which >= kAttached) entered = OrvaneBench::AttachClient(mainState);
    if (entered && which > kAttached) {
        const auto lines = OrvaneBench::BreakPointsAt(static_cast<OrvaneBench::BreakPointPlace>(which - kIdle), workload);
        entered = SetBreakPoints(lines.chunkName, lines.first, lines.last);
    }
    // A message's interrupt, left armed while the messages were served from
    // here, fires at the first event of any Lua and goes.
    luaL_dostring(mainState, "local settled = true");
    hookedThreads = 0;
    Qel::ForEachThread(mainState, CountHooked, nullptr);
    if (which == kAttached && hookedThreads != 0) entered = false;  // nothing may be installed
    if (!entered) std::fprintf(stderr, "dap_bench: %s: not in the expected state\n", kCaseNames[which]);
    return entered;
}

void LeaveCase() {
    OrvaneBench::DetachClient(true);
    Qel::ForEachThread(mainState, [](lua_State* thread, void*) { lua_sethook(thread, nullptr, 0, 0); }, nullptr);
}

void BM_Case(benchmark::State& state, Case which, const DebuggerWorkload* workload) {
    if (!EnterCase(which, *workload)) {
        state.SkipWithError("not in the expected state");
        LeaveCase();
        return;
    }
    for (auto _ : state) orvane_bench_measured(mainState, workload->function, OrvaneBench::kUnitsPerRun);
    LeaveCase();
}

std::string BenchName(int which, const DebuggerWorkload& workload) {
    return std::string(workload.label) + "/" + kCaseNames[which];
}

// Time for the loop in a function and the game frame; the instruction counts
// cover every workload.
bool Timed(const DebuggerWorkload& workload) {
    return std::strcmp(workload.function, "CallHeavy") == 0 || std::strcmp(workload.function, "GameMix") == 0;
}

void RegisterBenchmarks() {
    for (const DebuggerWorkload& workload : kDebuggerWorkloads) {
        if (!Timed(workload)) continue;
        for (int which = 0; which < kCaseCount; ++which)
            benchmark::RegisterBenchmark(BenchName(which, workload).c_str(), BM_Case,
                                         static_cast<Case>(which), &workload);
    }
}

void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against the empty call hook (median times):\n");
    for (const DebuggerWorkload& workload : kDebuggerWorkloads) {
        if (!Timed(workload)) continue;
        for (int which = kAttached; which < kCaseCount; ++which)
            std::printf("  %-10s %-36s %6.3fx\n", workload.label, kCaseNames[which],
                        reporter.Ratio(BenchName(which, workload), BenchName(kEmptyCallHook, workload)));
    }
}

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int which, int workload) {
    if (!EnterCase(static_cast<Case>(which), kDebuggerWorkloads[workload])) return 1;
    OrvaneBench::CountOneRun(mainState, kDebuggerWorkloads[workload].function, OrvaneBench::kUnitsPerRun);
    return 0;
}

void PrintResults(const OrvaneBench::MedianReporter& reporter) {
    PrintRatios(reporter);
    OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, OrvaneBench::kDebuggerWorkloadLabels,
                                        kDebuggerWorkloadCount, kEmptyCallHook);
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState)) return 1;
    const int status = OrvaneBench::RunCountOrMedians(argc, argv, CountOnce, RegisterBenchmarks, PrintResults);
    LeaveCase();
    ReleaseOrvaneSingleton();
    return status;
}
