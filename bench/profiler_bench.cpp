// What the profiler costs and how well it measures, and what frame-paced
// collection does to frame times, in one run:
//  - instructions per frame of two workloads with the profiler off, with
//    spans only (1 Hz) and at 1000 Hz (callgrind), the instructions each
//    sample costs, and from the native speed the extra instructions per
//    second of game time;
//  - wall time on against off, interleaved, the script thread pinned to one
//    core and the sampler thread to the same core or to another;
//  - accuracy: three functions doing 60/30/10 % of the work by
//    construction, sampled for --accuracy-seconds (default 10);
//  - 3000 frames of a game-like workload with garbage, the automatic
//    collector against --gc-budget pacing: p50, p99 and worst frame, peak
//    heap, and the same output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger_workloads.h"
#include "instruction_count.h"
#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"
#include "orvane/common/tick_mgr.h"
#include "profiler/profiler.h"

namespace {

using Clock = std::chrono::steady_clock;

Qel::IOrvane* host = nullptr;
lua_State* L = nullptr;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

bool Run(const char* chunk, const char* name) {
    if (luaL_loadbuffer(L, chunk, std::strlen(chunk), name) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return false;
    }
    return true;
}

// One tick that runs the workload's function with kUnitsPerRun units.
void RegisterWorkloadTick(int workload) {
    const std::string chunk = std::string("local f = ") + OrvaneBench::kDebuggerWorkloads[workload].function +
                              "\nBenchTick = RegisterLuaTickEx(function() f(" +
                              std::to_string(OrvaneBench::kUnitsPerRun) + ") end, 0, 'Workload')";
    Run(chunk.c_str(), "=bench");
}

void UnregisterWorkloadTick() { Run("UnRegisterLuaTick(BenchTick)", "=bench"); }

}  // namespace

// The measured frames, extern "C" and not inlined for callgrind.
extern "C" __attribute__((noinline)) void orvane_profiler_measured(int frames) {
    for (int i = 0; i < frames; ++i) GetTickMgr()->Update(16);
}

namespace {

const char* const kCaseNames[] = {"profiler off", "spans only (1 Hz)", "profiling at 1000 Hz"};
const int kCaseRates[] = {0, 1, 1000};
constexpr int kCountedFrames = 400;

// The child of a count: the case on the workload, and the samples taken.
int CountChild(int which, int workload) {
    RegisterWorkloadTick(workload);
    orvane_profiler_measured(5);  // stacks grown, strings made
    lua_gc(L, LUA_GCCOLLECT, 0);
    const Qel::ProfileOptions options = {sizeof(Qel::ProfileOptions), kCaseRates[which], 0, 0};
    if (which > 0) Qel::StartProfile(host, &options);
    orvane_profiler_measured(kCountedFrames);
    if (which > 0) Qel::StopProfile(host);
    const Qel::Profiler::CProfileData* data = Qel::Profiler::CurrentData();
    std::printf("samples %zu\n", data != nullptr ? data->samples.size() : std::size_t{0});
    UnregisterWorkloadTick();
    return 0;
}

double NativeSecondsPerFrame(int workload) {
    RegisterWorkloadTick(workload);
    orvane_profiler_measured(5);
    const Clock::time_point start = Clock::now();
    orvane_profiler_measured(kCountedFrames);
    const double seconds = Seconds(Clock::now() - start);
    UnregisterWorkloadTick();
    return seconds / kCountedFrames;
}

void PrintInstructionCounts() {
    if (!OrvaneBench::CanCountInstructions()) {
        std::printf("(valgrind not installed: no instruction counts)\n");
        return;
    }
    std::printf("instructions per frame (callgrind, %d frames), and per sample:\n", kCountedFrames);
    for (int workload = 0; workload < OrvaneBench::kDebuggerWorkloadCount; ++workload) {
        const auto count = [workload](int which, std::string* output) {
            return OrvaneBench::CountedInstructions(
                "--count " + std::to_string(which) + " " + std::to_string(workload), "orvane_profiler_measured",
                output);
        };
        const auto samplesIn = [](const std::string& output) {
            const char* mark = std::strstr(output.c_str(), "samples ");
            return mark != nullptr ? std::atof(mark + 8) : 0.0;
        };
        std::string spansOutput, sampledOutput;
        const double off = count(0, nullptr) / kCountedFrames;
        const double spans = count(1, &spansOutput) / kCountedFrames;
        const double sampled = count(2, &sampledOutput) / kCountedFrames;
        const double samples = samplesIn(sampledOutput) - samplesIn(spansOutput);
        const double perSample = samples > 0 ? (sampled - spans) * kCountedFrames / samples : 0;
        // A second of game time at 60 frames and 1000 samples, against the
        // instructions the workload runs natively in a second.
        const double nativePerSecond = off / NativeSecondsPerFrame(workload);
        const double extraPerSecond = (spans - off) * 60 + perSample * 1000;
        const char* label = OrvaneBench::kDebuggerWorkloadLabels[workload];
        std::printf("  %-6s %-22s %12.0f\n", label, kCaseNames[0], off);
        std::printf("  %-6s %-22s %12.0f  %+.0f a frame\n", label, kCaseNames[1], spans, spans - off);
        std::printf("  %-6s %-22s %12.0f  %.0f samples, %.0f instructions each\n", label, kCaseNames[2], sampled,
                    samples, perSample);
        std::printf("  %-6s extra instructions per second of game time (60 frames, 1000 samples): %.2f %%\n",
                    label, 100.0 * extraPerSecond / nativePerSecond);
    }
}

void PinThread(pid_t thread, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(thread, sizeof set, &set);
}

// The calling (script) thread, on the core it runs on now.
int PinScriptThread() {
    const int core = sched_getcpu() >= 0 ? sched_getcpu() : 0;
    PinThread(0, core);
    return core;
}

int OtherCore(int core) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 1 ? static_cast<int>((core + 1) % cores) : core;
}

// Every thread of the process but the calling one (the sampler) to core.
void PinOtherThreads(int core) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(tasks)) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread > 0 && thread != self) PinThread(thread, core);
    }
    closedir(tasks);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void PrintWallTime(int scriptCore, const char* where, int samplerCore) {
    std::printf("\nwall time, the script pinned to core %d and %s (%d), off and on interleaved\n"
                "(median of 15 rounds of %d frames):\n",
                scriptCore, where, samplerCore, kCountedFrames);
    for (int workload = 0; workload < OrvaneBench::kDebuggerWorkloadCount; ++workload) {
        RegisterWorkloadTick(workload);
        orvane_profiler_measured(20);
        std::vector<double> off, on;
        for (int round = 0; round < 15; ++round) {
            Clock::time_point start = Clock::now();
            orvane_profiler_measured(kCountedFrames);
            off.push_back(Seconds(Clock::now() - start));
            Qel::StartProfile(host, nullptr);
            PinOtherThreads(samplerCore);
            start = Clock::now();
            orvane_profiler_measured(kCountedFrames);
            on.push_back(Seconds(Clock::now() - start));
            Qel::StopProfile(host);
        }
        UnregisterWorkloadTick();
        std::printf("  %-6s off %.3f s, on %.3f s: %.3fx\n", OrvaneBench::kDebuggerWorkloadLabels[workload],
                    Median(off), Median(on), Median(on) / Median(off));
    }
}

// Three functions with the same loop body, run 6000, 3000 and 1000 times a
// frame: their self times are 60, 30 and 10 % of the tick's by construction.
const char* const kShares =
    "local function work(n) local x = 0 for i = 1, n do x = x + i % 7 end return x end\n"
    "function Sixty() local x = work(6000) return x end\n"
    "function Thirty() local x = work(3000) return x end\n"
    "function Ten() local x = work(1000) return x end\n"
    "SharesTick = RegisterLuaTickEx(function()\n"
    "  for i = 1, 20 do Sixty() Thirty() Ten() end\n"
    "end, 0, 'Shares')\n";

// The callers of the innermost frame up to the first of the three.
std::string ShareOwner(const Qel::Profiler::CProfileData& data, std::uint32_t node) {
    for (; node != 0; node = data.Nodes()[node].parent) {
        const std::string& name = data.FrameOf(node).name;
        if (name == "Sixty" || name == "Thirty" || name == "Ten") return name;
    }
    return "other";
}

void PrintAccuracy(double seconds) {
    std::printf("\naccuracy at 1000 Hz over %.0f s (truth 60/30/10 %%):\n", seconds);
    if (!Run(kShares, "@shares.lua")) return;
    Qel::StartProfile(host, nullptr);
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds));
    while (Clock::now() < end) orvane_profiler_measured(1);
    Qel::StopProfile(host);
    Run("UnRegisterLuaTick(SharesTick)", "=bench");
    const Qel::Profiler::CProfileData& data = *Qel::Profiler::CurrentData();
    std::map<std::string, double> weights;
    double total = 0;
    for (const auto& sample : data.samples) {
        const std::string owner = ShareOwner(data, sample.node);
        weights[owner] += static_cast<double>(sample.weightNs);
        if (owner != "other") total += static_cast<double>(sample.weightNs);
    }
    double worst = 0;
    const std::pair<const char*, double> truth[] = {{"Sixty", 60}, {"Thirty", 30}, {"Ten", 10}};
    for (const auto& share : truth) {
        const double measured = total > 0 ? 100.0 * weights[share.first] / total : 0;
        worst = std::max(worst, std::fabs(measured - share.second));
        std::printf("  %-7s %5.1f %%\n", share.first, measured);
    }
    std::printf("  %zu samples, worst error %.2f points; outside the three %.2f %% of the time\n",
                data.samples.size(), worst, 100.0 * weights["other"] / (total + weights["other"]));
}

// A game-like frame with garbage: 2000 entities moved, a table and a
// string per entity made and dropped, a live world of 60000 objects.
const char* const kGarbageGame =
    "world = {} for i = 1, 60000 do world[i] = {id = i, name = 'w' .. i} end\n"
    "local entities = {}\n"
    "for i = 1, 2000 do entities[i] = {x = i, y = -i, vx = 1, vy = 2} end\n"
    "checksum = 0\n"
    "GarbageTick = RegisterLuaTickEx(function()\n"
    "  for i = 1, #entities do\n"
    "    local e = entities[i]\n"
    "    local step = {dx = e.vx * 0.016, dy = e.vy * 0.016}\n"
    "    e.x, e.y = e.x + step.dx, e.y + step.dy\n"
    "    local label = 'e' .. i .. ':' .. math.floor(e.x)\n"
    "    checksum = (checksum + #label) % 1000003\n"
    "  end\n"
    "end, 0, 'Game')\n";

struct FrameStats {
    double p50, p99, worst;
    int peakKb;
    double checksum;
};

FrameStats RunGarbageFrames(int gcBudget, int frames) {
    Run(kGarbageGame, "@garbage.lua");
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (gcBudget > 0) Qel::SetCollectionBudget(host, gcBudget);
    std::vector<double> times;
    int peak = 0;
    for (int i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        GetTickMgr()->Update(16);
        times.push_back(Seconds(Clock::now() - start) * 1000);
        peak = std::max(peak, lua_gc(L, LUA_GCCOUNT, 0));
    }
    Qel::SetCollectionBudget(host, 0);
    Run("UnRegisterLuaTick(GarbageTick) world = nil", "=bench");
    lua_getglobal(L, "checksum");
    const double checksum = lua_tonumber(L, -1);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return {sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(), peak, checksum};
}

void PrintPacedCollection(int gcBudget) {
    std::printf("\n3000 frames with garbage, pinned: automatic collector against --gc-budget %d:\n", gcBudget);
    // Interleaved: three runs of each, the median run by p99 reported.
    std::vector<FrameStats> automatic, paced;
    for (int round = 0; round < 3; ++round) {
        automatic.push_back(RunGarbageFrames(0, 3000));
        paced.push_back(RunGarbageFrames(gcBudget, 3000));
    }
    const auto middle = [](std::vector<FrameStats> runs) {
        std::sort(runs.begin(), runs.end(), [](const FrameStats& a, const FrameStats& b) { return a.p99 < b.p99; });
        return runs[runs.size() / 2];
    };
    const FrameStats a = middle(automatic), p = middle(paced);
    std::printf("  %-10s p50 %.3f ms  p99 %.3f ms  worst %.3f ms  peak heap %d KB\n", "automatic", a.p50, a.p99,
                a.worst, a.peakKb);
    std::printf("  %-10s p50 %.3f ms  p99 %.3f ms  worst %.3f ms  peak heap %d KB\n", "paced", p.p50, p.p99,
                p.worst, p.peakKb);
    std::printf("  paced/automatic: p99 %.2fx, worst %.2fx, peak heap %.2fx, median %+.3f ms; output %s\n",
                p.p99 / a.p99, p.worst / a.worst, static_cast<double>(p.peakKb) / a.peakKb, p.p50 - a.p50,
                a.checksum == p.checksum ? "the same" : "DIFFERS");
}



}  // namespace

int main(int argc, char** argv) {
    host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    L = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(L)) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return CountChild(std::atoi(argv[2]), std::atoi(argv[3]));
    double accuracySeconds = 10;
    int gcBudget = 1000;
    std::string sections = "iwag";  // instructions, wall time, accuracy, garbage
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--accuracy-seconds") == 0) accuracySeconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--gc-budget") == 0) gcBudget = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--sections") == 0) sections = argv[i + 1];
    }
    const int scriptCore = PinScriptThread();
    if (sections.find('i') != std::string::npos) PrintInstructionCounts();
    if (sections.find('w') != std::string::npos) {
        PrintWallTime(scriptCore, "the sampler on the script's core", scriptCore);
        PrintWallTime(scriptCore, "the sampler on a core of its own", OtherCore(scriptCore));
    }
    if (sections.find('a') != std::string::npos) PrintAccuracy(accuracySeconds);
    if (sections.find('g') != std::string::npos) PrintPacedCollection(gcBudget);
    ReleaseOrvaneSingleton();
    return 0;
}
