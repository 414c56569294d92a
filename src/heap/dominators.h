// Retained sizes: what each object keeps alive, its own bytes and those of
// every object that the root reaches only through it (the objects it
// dominates). Computed on request, after the walk: it reads only the
// snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap/heap_memory.h"

namespace Qel::Heap {

struct CHeapSnapshot;

// retained[n] for every node, and dominators[n], the node's immediate
// dominator (the root's is itself). False when memory ran out.
bool ComputeRetainedSizes(const CHeapSnapshot& snapshot, CHeapArray<std::size_t>& retained,
                          CHeapArray<std::uint32_t>& dominators);

}  // namespace Qel::Heap
