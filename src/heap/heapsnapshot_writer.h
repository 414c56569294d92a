// Export of a snapshot in the .heapsnapshot format that Chrome DevTools'
// Memory panel (and tools built on it) loads: nodes, edges and strings in
// its flat arrays, Lua's types mapped onto its node and edge types, and the
// allocation sites as its allocation trace where tracking was on. Streams
// to the file; holds only the string table's index while it writes.
#pragma once

#include <string>

namespace Qel::Heap {

struct CHeapSnapshot;

// Writes the file; false with the reason in error (the path and the
// system's words) when it cannot be opened or written whole.
bool WriteHeapSnapshotFile(const CHeapSnapshot& snapshot, const char* path, std::string& error);

}  // namespace Qel::Heap
