// The collector's pacing across frames. Lua 5.1 offers only the
// incremental collector's pause and step multiplier; a host that owns the
// frame loop stops it (LUA_GCSTOP) and steps it where the frame has time.
// Every call into the collector runs under lua_cpcall: a step may run
// finalizers, whose errors Lua raises.
#include "host/paced_collection.h"

#include <chrono>

extern "C" {
#include <lua.h>
}

#include "report/protected_call.h"

namespace Qel {

namespace {

struct Pacing {
    lua_State* L = nullptr;  // null: the automatic collector runs
    std::chrono::steady_clock::duration budget{};
    int heapAfterCycleKb = 0;  // the heap when the last cycle finished
    bool inCycle = false;      // steps have begun a cycle that has not finished
    PacingCounts counts{0, 0, 0};
};

Pacing pacing;

int HeapKb(lua_State* L) { return lua_gc(L, LUA_GCCOUNT, 0); }

int StepFrame(lua_State* L) {
    const int heap = HeapKb(L);
    const int floor = pacing.heapAfterCycleKb > kRunawayFloorKb ? pacing.heapAfterCycleKb : kRunawayFloorKb;
    if (heap > kRunawayFactor * floor) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        pacing.heapAfterCycleKb = HeapKb(L);
        ++pacing.counts.fullCollections;
        pacing.inCycle = false;
    } else if (pacing.inCycle || heap > kStartFactor * floor) {
        pacing.inCycle = true;
        const auto deadline = std::chrono::steady_clock::now() + pacing.budget;
        do {
            if (lua_gc(L, LUA_GCSTEP, 0) != 0) {  // a cycle finished
                pacing.heapAfterCycleKb = HeapKb(L);
                pacing.inCycle = false;
                ++pacing.counts.cyclesFinished;
                break;
            }
        } while (std::chrono::steady_clock::now() < deadline);
    }
    lua_gc(L, LUA_GCSTOP, 0);  // the steps set the threshold again
    return 0;
}

int StopCollector(lua_State* L) {
    lua_gc(L, LUA_GCSTOP, 0);
    return 0;
}

int RestartCollector(lua_State* L) {
    lua_gc(L, LUA_GCRESTART, 0);
    return 0;
}

void RunProtected(lua_State* L, lua_CFunction work) {
    const int status = lua_cpcall(L, work, nullptr);
    if (status != 0) {
        ReportUnhandledError(L, status);
        lua_pop(L, 1);  /* the error */
    }
}

}  // namespace

bool SetCollectionBudget(lua_State* L, int microseconds) {
    if (L == nullptr || microseconds < 0 || microseconds > kMaxCollectionBudgetMicroseconds) return false;
    if (microseconds == 0) {
        if (pacing.L != nullptr) RunProtected(pacing.L, RestartCollector);
        pacing.L = nullptr;
        return true;
    }
    pacing.budget = std::chrono::microseconds(microseconds);
    if (pacing.L == nullptr) {
        pacing.counts = {0, 0, 0};
        pacing.heapAfterCycleKb = HeapKb(L);
        pacing.inCycle = false;
    }
    pacing.L = L;
    RunProtected(L, StopCollector);
    return true;
}

bool IsPacingCollection() { return pacing.L != nullptr; }

void ForgetPacedVm() { pacing.L = nullptr; }

void RunPacedCollection() {
    if (pacing.L == nullptr) return;
    ++pacing.counts.frames;
    RunProtected(pacing.L, StepFrame);
}

PacingCounts GetPacingCounts() { return pacing.counts; }

}  // namespace Qel
