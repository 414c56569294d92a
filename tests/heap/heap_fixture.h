// A fresh host per test and snapshots of its VM, freed at the end of the
// test, with lookups by Lua expression: the node of the value an expression
// gives (evaluated after the snapshot, so the lookup adds no reference to it).
#pragma once

#include <memory>
#include <string>

#include "heap/heap_api.h"
#include "heap/heap_snapshot.h"
#include "support/host_fixture.h"

// The public heap names, as a host's code spells them.
using Qel::OrvaneHeapError;
using Qel::OrvaneHeapSnapshotInfo;
using Qel::kHeapOk;
using Qel::kHeapOutOfMemory;
using Qel::kHeapBadArgument;
using Qel::kHeapUnknownObject;
using Qel::kHeapNotTracking;

namespace OrvaneTest {

struct SnapshotDeleter {
    void operator()(Qel::Heap::CHeapSnapshot* snapshot) const { Qel::Heap::FreeSnapshot(snapshot); }
};
using Snapshot = std::unique_ptr<Qel::Heap::CHeapSnapshot, SnapshotDeleter>;

class HeapTest : public HostTest {
protected:
    void TearDown() override;

    // A snapshot of the host's VM; fails the test when none can be taken.
    Snapshot Take(std::size_t memoryLimit = 0);
    // The node of the value of expression in snapshot, or kNoEdge.
    std::uint32_t NodeOf(const Qel::Heap::CHeapSnapshot& snapshot, const std::string& expression);
    // The path to the value of expression, or "(not in the snapshot)".
    std::string PathOf(const Qel::Heap::CHeapSnapshot& snapshot, const std::string& expression);
    // The label of the value of expression.
    std::string LabelOf(const Qel::Heap::CHeapSnapshot& snapshot, const std::string& expression);
    // Runs chunk as the file chunk "test.lua", failing the test on an error.
    void Run(const std::string& chunk);
    // The VM's byte count.
    std::size_t VmBytes();
};

}  // namespace OrvaneTest
