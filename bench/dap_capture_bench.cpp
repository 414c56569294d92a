// What an attached client costs scripts beyond the hooks (dap_bench measures
// those): the server's pcall, which sees the errors it catches; the resume
// and yield of coroutines, each of which tells the session which thread
// runs; and a breakpoint in the function that runs (on its last line, with
// a condition that never holds), which puts that function under the line
// hook. Side by side in one run, with no client, attached, and that
// breakpoint, and an empty line hook for scale; prints the time ratios to
// no client and, where valgrind is installed, exact instruction counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "dap_bench_client.h"
#include "instruction_count.h"
#include "median_reporter.h"
#include "orvane/Orvane.h"

namespace {

enum Case { kNoClient, kAttached, kBreakPointInRunning, kEmptyLineHook, kCaseCount };
const char* const kCaseNames[kCaseCount] = {"no client", "attached", "attached, bp in the running fn",
                                            "empty line hook"};

struct Workload {
    const char* label;
    const char* function;
    const char* chunkName;
    const char* text;
    unsigned int lastLine;  // of the measured function: where its breakpoint goes
};

const char* const kCalls =
    "local function add(a, b) return a + b end\n"  // 1
    "function CallLoop(n)\n"                       // 2
    "  local s = 0\n"                              // 3
    "  for i = 1, n do s = add(s, i) end\n"        // 4
    "  return s\n"                                 // 5
    "end\n";                                       // 6
const char* const kPcalls =
    "local function add(a, b) return a + b end\n"  // 1
    "function PcallLoop(n)\n"                      // 2
    "  local s = 0\n"                              // 3
    "  for i = 1, n do\n"                          // 4
    "    local ok, v = pcall(add, s, i)\n"         // 5
    "    s = v\n"                                  // 6
    "  end\n"                                      // 7
    "  return s\n"                                 // 8
    "end\n";                                       // 9
const char* const kResumes =
    "local worker = coroutine.create(function(x)\n"     // 1
    "  while true do x = coroutine.yield(x + 1) end\n"  // 2
    "end)\n"                                            // 3
    "function ResumeLoop(n)\n"                          // 4
    "  local s = 0\n"                                   // 5
    "  for i = 1, n do\n"                               // 6
    "    local ok, v = coroutine.resume(worker, i)\n"   // 7
    "    s = s + v\n"                                   // 8
    "  end\n"                                           // 9
    "  return s\n"                                      // 10
    "end\n";                                            // 11

const Workload kWorkloads[] = {
    {"calls", "CallLoop", "@capture_calls.lua", kCalls, 5},
    {"pcalls", "PcallLoop", "@capture_pcalls.lua", kPcalls, 8},
    {"resumes", "ResumeLoop", "@capture_resumes.lua", kResumes, 10},
};
constexpr int kWorkloadCount = 3;
const char* const kWorkloadLabels[kWorkloadCount] = {"calls", "pcalls", "resumes"};
constexpr int kUnits = 5000;

lua_State* mainState = nullptr;

bool LoadWorkloads() {
    for (const Workload& workload : kWorkloads) {
        if (luaL_loadbuffer(mainState, workload.text, std::strlen(workload.text), workload.chunkName) != 0 ||
            lua_pcall(mainState, 0, 0, 0) != 0)
            return false;
    }
    return true;
}

void EmptyHook(lua_State*, lua_Debug*) {}

// The VM in the state of the case; false (with the reason printed) when it
// could not be put there.
bool EnterCase(Case which) {
    bool entered = true;
    if (which == kAttached || which == kBreakPointInRunning) entered = OrvaneBench::AttachClient(mainState);
    for (const Workload& workload : kWorkloads) {
        if (!entered || which != kBreakPointInRunning) break;
        entered = OrvaneBench::SetBreakPointsOf(
            workload.chunkName, "[{\"line\":" + std::to_string(workload.lastLine) + ",\"condition\":\"false\"}]");
    }
    if (which == kEmptyLineHook) lua_sethook(mainState, EmptyHook, LUA_MASKLINE, 0);
    if (!entered) std::fprintf(stderr, "dap_capture_bench: %s: not in the expected state\n", kCaseNames[which]);
    return entered;
}

void LeaveCase() {
    OrvaneBench::DetachClient(true);
    lua_sethook(mainState, nullptr, 0, 0);
}

void BM_Case(benchmark::State& state, Case which, const Workload* workload) {
    if (EnterCase(which)) {
        for (auto _ : state) orvane_bench_measured(mainState, workload->function, kUnits);
    } else {
        state.SkipWithError("not in the expected state");
    }
    LeaveCase();
}

std::string BenchName(int which, int workload) {
    return std::string(kWorkloadLabels[workload]) + "/" + kCaseNames[which];
}

int CountOnce(int which, int workload) {
    if (which < 0 || which >= kCaseCount || workload < 0 || workload >= kWorkloadCount) return 1;
    if (!EnterCase(static_cast<Case>(which))) return 1;
    OrvaneBench::CountOneRun(mainState, kWorkloads[workload].function, kUnits);
    return 0;
}

void RegisterBenchmarks() {
    for (int workload = 0; workload < kWorkloadCount; ++workload)
        for (int which = 0; which < kCaseCount; ++which)
            benchmark::RegisterBenchmark(BenchName(which, workload).c_str(), BM_Case, static_cast<Case>(which),
                                         &kWorkloads[workload]);
}

void PrintResults(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against no client (median times):\n");
    for (int workload = 0; workload < kWorkloadCount; ++workload)
        for (int which = 1; which < kCaseCount; ++which)
            std::printf("  %-8s %-32s %6.3fx\n", kWorkloadLabels[workload], kCaseNames[which],
                        reporter.Ratio(BenchName(which, workload), BenchName(0, workload)));
    OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, kWorkloadLabels, kWorkloadCount);
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!LoadWorkloads()) return 1;
    const int status = OrvaneBench::RunCountOrMedians(argc, argv, CountOnce, RegisterBenchmarks, PrintResults);
    LeaveCase();
    ReleaseOrvaneSingleton();
    return status;
}
