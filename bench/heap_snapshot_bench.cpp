// What heap snapshots cost a game: on a heap of about 100 MB and 500,000
// game objects, the pause of a snapshot, the memory it holds beside the Lua
// heap (and that none of it is in the Lua heap), the diff of two snapshots,
// the summary and the export; and what allocation tracking costs the pool
// benchmark's workloads, in exact instruction counts (callgrind) and in
// interleaved wall time. Times are medians of a few runs on a busy machine;
// the instruction counts repeat exactly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "heap/allocation_tracker.h"
#include "heap/heap_api.h"
#include "heap/heap_labels.h"
#include "heap/heap_walk.h"
#include "heap/object_ids.h"
#include "heap/heap_report.h"
#include "heap/heap_snapshot.h"
#include "instruction_count.h"
#include "memory_pool_workloads.h"
#include "orvane/Orvane.h"
#include "orvane/heap_tuning.h"

namespace {

using Clock = std::chrono::steady_clock;
using Qel::OrvaneHeapError;
using Qel::Heap::CHeapSnapshot;

// Entities as a game keeps them: a table of fields, a position, an
// inventory array, a unique name, a description, and a behaviour closure
// over the entity. Seven objects and about 1.5 KB each.
const char* const kGameHeap = R"lua(
local count = ...
World = {entities = {}, byName = {}}
Entity = {__name = "Entity"}
Entity.__index = Entity
local function behaviour(entity) return function(dt) entity.pos.x = entity.pos.x + dt end end
for id = 1, count do
  local inventory = {}
  for slot = 1, 16 do inventory[slot] = id * slot end
  local entity = setmetatable({id = id, hp = 100, armor = 5, level = id % 50, faction = "red",
                               name = "entity #" .. id, pos = {x = id, y = -id, z = 0},
                               inventory = inventory,
                               description = string.rep(string.char(65 + id % 26), 120) .. id}, Entity)
  entity.update = behaviour(entity)
  World.entities[id] = entity
  World.byName[entity.name] = entity
end
)lua";

// A tenth of the entities replaced, as a level change would.
const char* const kTurnover = R"lua(
local count = ...
for id = 1, count, 10 do
  local old = World.entities[id]
  World.byName[old.name] = nil
  local entity = setmetatable({id = id, hp = 50, name = "respawned #" .. id, pos = {x = 0, y = 0, z = 0}}, Entity)
  World.entities[id] = entity
  World.byName[entity.name] = entity
end
collectgarbage()
)lua";

// Seven objects each make 71,500 * 7 = 500,500 objects, and about 1.5 KB each makes roughly 107
// MB.
constexpr int kEntities = 71500;  // about 500,000 objects in about 100 MB
// Odd, so that Median has a true middle value: index 3 / 2 = 1 of the sorted three.
constexpr int kRuns = 3;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order is kept. It takes the element at size / 2, index 4 of
// nine values; an even count would give the upper of the two middle ones. There must be at least
// one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lua reports its heap in two parts, whole kilobytes and the remaining bytes, and both are needed
// for an exact count: 2 KB and 100 bytes give (2 << 10) + 100 = 2148.
std::size_t VmBytes(lua_State* L) {
    return (static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) << 10) +
           static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// The process's peak resident set, in bytes (Linux).
std::size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number starts after the six characters of "VmHWM:" and is in kB. strtoull skips the
    // blanks before it and stops at the unit, so "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152
    // bytes.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    // Without /proc or without that line the peak reads as 0, and the growth printed from it is
    // then 0 too.
    return 0;
}

// Compiles the chunk and runs it with count as its single vararg, which the scripts read with
// "local count = ...". What they build stays reachable only through globals such as World, since
// no results are kept.
bool RunChunk(lua_State* L, const char* chunk, int count) {
    if (luaL_loadstring(L, chunk) != 0) return false;
    lua_pushinteger(L, count);
    const bool ran = lua_pcall(L, 1, 0, 0) == 0;
    if (!ran) std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    // Empties the stack, which also drops the error message, so the message has to be printed
    // before this line.
    lua_settop(L, 0);
    return ran;
}

// Returns a snapshot that the caller owns and hands to FreeSnapshot, or null after printing the
// error.
CHeapSnapshot* Take(lua_State* L) {
    OrvaneHeapError error = {};
    CHeapSnapshot* snapshot = Qel::Heap::TakeSnapshot(L, 0, &error);
    if (snapshot == nullptr) std::fprintf(stderr, "snapshot: %s\n", error.message);
    return snapshot;
}

void PrintMb(const char* what, std::size_t bytes) { std::printf("  %-52s %9.1f MB\n", what, bytes / 1048576.0); }
void PrintS(const char* what, double seconds, const char* goal) {
    std::printf("  %-52s %9.3f s   %s\n", what, seconds, goal);
}

// The steps of a snapshot, timed one by one.
void PrintPhases(lua_State* L) {
    // Makes the snapshot's steps directly instead of through TakeSnapshot, on a local object that
    // goes away at return. Each time point ends one step and starts the next, so no time between
    // the steps is lost. The order matters: the later steps work on the snapshot that the walk was
    // given.
    CHeapSnapshot snapshot(0);
    const Clock::time_point start = Clock::now();
    Qel::Heap::WalkHeap(L, snapshot);
    const Clock::time_point walked = Clock::now();
    Qel::Heap::AssignObjectIds(L, snapshot);
    const Clock::time_point numbered = Clock::now();
    Qel::Heap::LabelNodes(snapshot);
    const Clock::time_point labelled = Clock::now();
    std::printf("    walk %.3f s, ids %.3f s, labels %.3f s\n", std::chrono::duration<double>(walked - start).count(),
                std::chrono::duration<double>(numbered - walked).count(),
                std::chrono::duration<double>(labelled - numbered).count());
}

// The snapshot goals, on the game heap.
int MeasureSnapshots(lua_State* L, bool tracked) {
    std::printf("\n%s\n", tracked ? "with allocation tracking on from the start:" : "with allocation tracking off:");
    OrvaneHeapError error = {};
    // Tracking has to be on before the heap is built, or the game's objects would be allocated
    // unseen and the tracked pass would measure too little.
    if (tracked && Qel::Heap::SetTracking(L, true, &error) != Qel::kHeapOk) return 1;
    if (!RunChunk(L, kGameHeap, kEntities)) return 1;
    // Collects the garbage that building left, such as the temporary strings, so that it counts
    // neither in vmBefore nor in the snapshots.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t residentBefore = PeakResident();
    const std::size_t vmBefore = VmBytes(L);
    std::vector<double> pauses;
    CHeapSnapshot* first = nullptr;
    std::size_t residentGrowth = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The previous snapshot is released before the clock starts, so its release is not part of
        // the pause and no more than one snapshot is held at a time. The last one stays for the
        // figures and the diff below.
        Qel::Heap::FreeSnapshot(first);
        const Clock::time_point start = Clock::now();
        first = Take(L);
        pauses.push_back(Seconds(start));
        if (first == nullptr) return 1;
        // The peak resident set is a high-water mark that never falls, so only the first run can
        // show what one snapshot adds. Later runs reuse memory below the mark and would add little
        // or nothing.
        if (run == 0) residentGrowth = PeakResident() - residentBefore;
    }
    const std::size_t vmAfter = VmBytes(L);
    std::size_t objects = 0;
    // Adds 1 for each node that passes both tests and 0 otherwise, so that roots and the VM's
    // internal nodes are not reported as game objects.
    for (const Qel::Heap::HeapNode& node : first->nodes)
        objects += node.type != Qel::Heap::ObjectType::kRoot && node.type != Qel::Heap::ObjectType::kVmInternal;
    std::printf("  heap: %zu objects, %.1f MB in the Lua heap (%zu entities)\n", objects, vmBefore / 1048576.0,
                static_cast<std::size_t>(kEntities));
    PrintS("pause of a snapshot (median)", Median(pauses), "goal <= 0.5 s");
    // Two different figures: the most the walk held while it was working, and what the finished
    // snapshot still holds.
    PrintMb("memory the walk held at its peak", first->walkPeakBytes);
    PrintMb("memory the snapshot holds afterwards", first->MemoryBytes());
    // An edge is stored across three arrays (target, name and kind), so their sizes are added for
    // the edge total.
    std::printf("    nodes %.1f MB (%zu), edges %.1f MB (%zu), texts %.1f MB, allocation records %.1f MB\n",
                first->nodes.Bytes() / 1048576.0, first->NodeCount(),
                (first->edgeTargets.Bytes() + first->edgeNames.Bytes() + first->edgeKinds.Bytes()) / 1048576.0,
                first->EdgeCount(), first->texts.Bytes() / 1048576.0, first->allocations.Bytes() / 1048576.0);
    PrintMb("peak resident set growth of the first snapshot and its ids", residentGrowth);
    if (tracked) PrintMb("allocation records of the tracking", Qel::Heap::TrackingMemoryBytes());
    // Both sizes are made signed before the subtraction. A heap that shrank by 100 bytes then
    // prints -100 rather than a huge unsigned number.
    std::printf("  %-52s %9zd B   (none of the snapshot is in the Lua heap)\n", "Lua heap change during the snapshots",
                static_cast<std::ptrdiff_t>(vmAfter) - static_cast<std::ptrdiff_t>(vmBefore));

    // Steps through ids 1, 11, 21 and so on to 71,491, which replaces 7,150 entities. The chunk
    // ends with a full collection, so the replaced ones are gone before the second snapshot and
    // the diff sees both removed and new objects.
    if (!RunChunk(L, kTurnover, kEntities)) return 1;
    CHeapSnapshot* second = Take(L);
    if (second == nullptr) return 1;
    std::vector<double> diffs;
    std::string text;
    for (int run = 0; run < kRuns; ++run) {
        // Cleared before the clock starts, so that each run writes the same text from empty.
        text.clear();
        const Clock::time_point start = Clock::now();
        if (Qel::Heap::DiffText(first, second, text, &error) != Qel::kHeapOk) return 1;
        diffs.push_back(Seconds(start));
    }
    PrintS("diff of two snapshots (median)", Median(diffs), "goal <= 0.2 s");
    // Shows just the first line of the diff. If there is no newline, find gives npos and substr
    // takes the whole text.
    std::printf("    %s\n", text.substr(0, text.find('\n')).c_str());
    const Clock::time_point summaryStart = Clock::now();
    text.clear();
    Qel::Heap::SummaryText(second, text, &error);
    PrintS("summary with retained sizes", Seconds(summaryStart), "");
    const std::string path = "/tmp/orvane_heap_bench.heapsnapshot";
    const Clock::time_point writeStart = Clock::now();
    Qel::Heap::WriteSnapshot(second, path.c_str(), &error);
    const double writeSeconds = Seconds(writeStart);
    // Opened at its end, so that tellg below gives the file's size. The write time was read before
    // this, so opening the file is not part of it.
    std::ifstream written(path, std::ios::binary | std::ios::ate);
    std::printf("  %-52s %9.3f s   %.1f MB\n", "export to .heapsnapshot", writeSeconds,
                static_cast<double>(written.tellg()) / 1048576.0);
    std::remove(path.c_str());
    // Both snapshots go before PrintPhases builds another one, so the three are never in memory
    // together.
    Qel::Heap::FreeSnapshot(first);
    Qel::Heap::FreeSnapshot(second);
    PrintPhases(L);
    Qel::Heap::SetTracking(L, false, &error);
    return 0;
}

// Tracking's cost on the pool benchmark's workloads.
enum TrackingCase { kNeverOn, kOnThenOff, kOn };
// Indexed by TrackingCase, so the order must match the enum. The same index is the CASE number on
// the "--count" command line, and entry 0 is the base of the printed ratios.
const char* const kCaseNames[] = {"tracking never on", "tracking on, then off", "tracking on"};

// Compiles the workload without running it and stores the function as the global "Workload", the
// name that CountOnce and PrintTrackingTimes call it by. Loading another workload replaces it.
bool LoadWorkload(lua_State* L, int workload) {
    if (luaL_loadstring(L, PoolBench::kWorkloads[workload].source) != 0) return false;
    lua_setglobal(L, "Workload");
    return true;
}

// Brings the state to one of the three cases. kNeverOn still makes a call that turns tracking off,
// which is how PrintTrackingTimes leaves the kOn case again; kOnThenOff turns it on and at once
// off, to show what having been on leaves behind.
void SetCase(lua_State* L, int trackingCase) {
    OrvaneHeapError error = {};
    Qel::Heap::SetTracking(L, trackingCase != kNeverOn, &error);
    if (trackingCase == kOnThenOff) Qel::Heap::SetTracking(L, false, &error);
}

// The child's side of the instruction counts: one case and one workload in a fresh process. The
// workload is compiled before tracking is set, so its compilation is not tracked. The result is
// the process's exit status.
int CountOnce(lua_State* L, int trackingCase, int workload) {
    if (!LoadWorkload(L, workload)) return 1;
    SetCase(L, trackingCase);
    OrvaneBench::CountOneRun(L, "Workload", 0);
    return 0;
}

// Wall time of tracking on against off, rounds interleaved.
void PrintTrackingTimes(lua_State* L) {
    std::printf("\nwall time of one run with tracking on / off (median of 9 interleaved rounds):\n");
    // Starts at 1: workload 0 gets no wall time, though it does get instruction counts in main.
    for (std::size_t workload = 1; workload < PoolBench::kWorkloadCount; ++workload) {
        if (!LoadWorkload(L, static_cast<int>(workload))) continue;
        std::vector<double> ratios;
        for (int round = 0; round < 9; ++round) {
            double seconds[2] = {};
            // Off and on run back to back within a round, so a change in the machine's load tends
            // to touch both, and each round gives one ratio: 0.22 s on against 0.20 s off is 1.1.
            for (int on = 0; on < 2; ++on) {
                SetCase(L, on != 0 ? kOn : kNeverOn);
                // Each run starts from a collected heap, so it does not pay for the garbage of the
                // run before it.
                lua_gc(L, LUA_GCCOLLECT, 0);
                const Clock::time_point start = Clock::now();
                lua_getglobal(L, "Workload");
                lua_pcall(L, 0, 0, 0);
                seconds[on] = Seconds(start);
                lua_settop(L, 0);
            }
            ratios.push_back(seconds[1] / seconds[0]);
        }
        // Leaves tracking off, so that the next workload is loaded without it.
        SetCase(L, kNeverOn);
        std::printf("  %-26s %6.3fx\n", PoolBench::kWorkloads[workload].name, Median(ratios));
    }
}

}  // namespace

int main(int argc, char** argv) {
    OrvaneRunner::TuneProcessHeap();  // the heap settings docs/memory.md recommends to games
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    lua_State* L = host->GetLuaState();
    // PrintInstructionCounts at the end starts this program again with these arguments. Such a
    // child measures one case and must leave before the snapshots and timings, or it would start
    // children of its own.
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return CountOnce(L, std::atoi(argv[2]), std::atoi(argv[3]));

    // --snapshots: the snapshots only; --tracking: tracking's costs only.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only != "--tracking") {
        std::printf("heap snapshots on a game heap of %d entities\n", kEntities);
        if (MeasureSnapshots(L, false) != 0) return 1;
        // The tracked pass gets a new host, so its heap is built from the start under tracking. L
        // has to be fetched again, since the old pointer belonged to the released host.
        ReleaseOrvaneSingleton();
        host = GetOrvaneSingleton();
        L = host->GetLuaState();
        if (MeasureSnapshots(L, true) != 0) return 1;
        if (only == "--snapshots") return 0;
    }
    PrintTrackingTimes(L);
    std::vector<const char*> labels;
    for (std::size_t workload = 0; workload < PoolBench::kWorkloadCount; ++workload)
        labels.push_back(PoolBench::kWorkloads[workload].name);
    // The 3 is the number of entries in kCaseNames. No reference case is passed, so the ratios are
    // to "tracking never on" alone.
    OrvaneBench::PrintInstructionCounts(kCaseNames, 3, labels.data(), static_cast<int>(labels.size()));
    ReleaseOrvaneSingleton();
    return 0;
}
