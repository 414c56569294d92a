// The texts a leak hunter reads: a snapshot's summary, the diff of two
// snapshots (or of one since a mark), and the path by which an object is
// alive. They read snapshots only, so they may run while the game runs on.
// They may throw std::bad_alloc; the callers catch it.
#pragma once

#include <cstdint>
#include <string>

namespace Qel::Heap {

struct CHeapSnapshot;

// The shortest reference path from the root to node, as
// _G.World.entities[10800] or registry[3]<upvalue entity>.
std::string PathTo(const CHeapSnapshot& snapshot, std::uint32_t node);

// Totals; objects and bytes by type, by label and by allocation site,
// largest first; the objects that retain the most, with their paths.
void WriteSummary(const CHeapSnapshot& snapshot, std::string& out);

// The objects of after that before did not hold (allocated since, and
// alive), grouped by label and site, and the objects of before that are
// gone. Both must be of one VM, before taken first; else false, with the
// reason in out.
bool WriteDiff(const CHeapSnapshot& before, const CHeapSnapshot& after, std::string& out);

// The objects of after allocated since a mark (a tracking generation).
// False, with the reason in out, when after was not taken with tracking.
bool WriteDiffSinceMark(const CHeapSnapshot& after, std::uint32_t mark, std::string& out);

}  // namespace Qel::Heap
