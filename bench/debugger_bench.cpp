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
#include <filesystem>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "median_reporter.h"
#include "orvane/Orvane.h"
#include "debugger/debugger.h"
#include "host/orvane.h"

namespace {

using Qel::CLuaDebugger;
using Qel::COrvane;

// Small function calls in a loop: per iteration three line events (the
// loop line, add's line, the for line), a call and a return.
const char* const kCallHeavy =
    "local function add(a, b)\n"   // 1
    "  return a + b\n"             // 2
    "end\n"                        // 3
    "function CallHeavy(n)\n"      // 4
    "  local s = 0\n"              // 5
    "  for i = 1, n do\n"          // 6
    "    s = add(s, i)\n"          // 7
    "  end\n"                      // 8
    "  return s\n"                 // 9
    "end\n"                        // 10
    // One line, so that a step over armed on it ends when Step returns,
    // without a stop: what is measured is the callee under the step.
    "function Step() CallHeavy(5000) end\n";  // 11
const char* const kCallHeavyName = "@bench_calls.lua";

// A frame of a small game: entities updated through methods, branches,
// table fields, a little arithmetic and string work.
const char* const kGameMix =
    "local Entity = {}\n"                                                   // 1
    "Entity.__index = Entity\n"                                             // 2
    "local function newEntity(i)\n"                                         // 3
    "  return setmetatable({x = i, y = i * 2, vx = 1, vy = -1, hp = 100}, Entity)\n"
    "end\n"                                                                 // 5
    "function Entity:update(dt)\n"                                          // 6
    "  self.x = self.x + self.vx * dt\n"                                    // 7
    "  self.y = self.y + self.vy * dt\n"                                    // 8
    "  if self.y < 0 then self.vy = -self.vy end\n"                         // 9
    "end\n"                                                                 // 10
    "local entities = {}\n"                                                 // 11
    "for i = 1, 50 do entities[i] = newEntity(i) end\n"                     // 12
    "function GameMix(n)\n"                                                 // 13
    "  local label\n"                                                       // 14
    "  for frame = 1, n / 50 do\n"                                          // 15
    "    for i = 1, #entities do\n"                                         // 16
    "      local e = entities[i]\n"                                         // 17
    "      e:update(0.016)\n"                                               // 18
    "      if i % 7 == 0 and e.hp > 1 then e.hp = e.hp - 1 end\n"           // 19
    "    end\n"                                                             // 20
    "    label = 'frame ' .. frame % 10\n"                                  // 21
    "  end\n"                                                               // 22
    "  return label\n"                                                      // 23
    "end\n";                                                                // 24
const char* const kGameMixName = "@bench_game.lua";

constexpr int kUnitsPerRun = 5000;  // loop iterations, or entity updates

struct Workload {
    const char* label;
    const char* function;
    const char* chunkName;
};
const Workload kWorkloads[] = {
    {"calls", "CallHeavy", kCallHeavyName},
    {"game", "GameMix", kGameMixName},
};

COrvane* host = nullptr;
lua_State* mainState = nullptr;

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
}

// The measured call: extern "C" and not inlined, so that the instruction
// count can be limited to it (callgrind's --toggle-collect).
extern "C" __attribute__((noinline)) void orvane_bench_measured(lua_State* L, const char* function) {
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    lua_pushinteger(L, kUnitsPerRun);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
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
    for (auto _ : state) orvane_bench_measured(thread, workload->function);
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

bool LoadWorkloads() {
    return luaL_loadbuffer(mainState, kCallHeavy, std::strlen(kCallHeavy), kCallHeavyName) == 0 &&
           lua_pcall(mainState, 0, 0, 0) == 0 &&
           luaL_loadbuffer(mainState, kGameMix, std::strlen(kGameMix), kGameMixName) == 0 &&
           lua_pcall(mainState, 0, 0, 0) == 0;
}

// ---- instruction counts ----------------------------------------------------

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int hookCase, int workload) {
    lua_State* thread = ThreadFor(static_cast<HookCase>(hookCase), kWorkloads[workload]);
    orvane_bench_measured(thread, kWorkloads[workload].function);
    return 0;
}

// The instructions callgrind counted inside orvane_bench_measured for one
// run of the case; 0 when valgrind could not be run.
double CountedInstructions(int hookCase, int workload) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 0;
    const std::string command =
        "valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no "
        "--toggle-collect=orvane_bench_measured '" + self.string() + "' --count " +
        std::to_string(hookCase) + " " + std::to_string(workload) + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char line[512];
    double collected = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* mark = std::strstr(line, "Collected :");
        if (mark != nullptr) collected = std::atof(mark + std::strlen("Collected :"));
    }
    pclose(pipe);
    return collected;
}

void PrintInstructionCounts() {
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::printf("\n(valgrind not installed: no instruction counts)\n");
        return;
    }
    std::printf("\ninstructions of one run (callgrind), and against no hook:\n");
    for (int w = 0; w < 2; ++w) {
        const double none = CountedInstructions(0, w);
        std::printf("  %-8s %-26s %12.0f\n", kWorkloads[w].label, kCaseNames[0], none);
        for (int c = 1; c < 4; ++c) {
            const double count = CountedInstructions(c, w);
            std::printf("  %-8s %-26s %12.0f  %6.2fx\n", kWorkloads[w].label, kCaseNames[c], count,
                        none > 0 ? count / none : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    host = static_cast<COrvane*>(GetOrvaneSingleton());
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!LoadWorkloads()) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0)
        return CountOnce(std::atoi(argv[2]), std::atoi(argv[3]));

    OrvaneBench::InitializeForMedians(argc, argv);
    RegisterBenchmarks();

    OrvaneBench::MedianReporter reporter(OrvaneBench::TimeKind::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintInstructionCounts();
    benchmark::Shutdown();
    ReleaseOrvaneSingleton();
    return 0;
}
