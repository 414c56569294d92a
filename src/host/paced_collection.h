// Frame-paced collection: with a budget, the VM's automatic collector is
// stopped and, after each frame's ticks, collection steps run until the
// budget is spent or a cycle ends. A cycle starts once the heap has grown
// to kStartFactor times its size after the last one and goes on over as
// many frames as it needs.
// The safety net: when the heap has grown past kRunawayFactor times that
// size, the frame runs a full collection instead, whatever it costs.
#pragma once

#include <cstdint>

struct lua_State;

namespace Qel {

// The heap after a cycle counts as at least kRunawayFloorKb for the net, so
// that a nearly empty VM is not collected in full every few frames.
constexpr double kStartFactor = 1.25;
constexpr double kRunawayFactor = 2.0;
constexpr int kRunawayFloorKb = 64;
constexpr int kMaxCollectionBudgetMicroseconds = 1000000;

// Starts pacing the collector of L's VM with microseconds per frame (1 to
// kMaxCollectionBudgetMicroseconds), or with 0 gives the VM its automatic
// collector back. False, changing nothing, for a budget out of range.
bool SetCollectionBudget(lua_State* L, int microseconds);
bool IsPacingCollection();
// Forgets the VM without touching it: its host is being released.
void ForgetPacedVm();

// Runs the frame's collection steps; the frame observer calls it at the end
// of each frame while pacing is on. Never raises: a finalizer's error is
// reported like any other script error.
void RunPacedCollection();

// What the pacing did since it was switched on, for tests and benchmarks.
struct PacingCounts {
    std::uint64_t frames;           // frames with steps
    std::uint64_t cyclesFinished;   // by the steps
    std::uint64_t fullCollections;  // by the safety net
};
PacingCounts GetPacingCounts();

}  // namespace Qel
