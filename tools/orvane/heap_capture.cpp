// The runner's heap snapshot and tracking, as any host would do them.
#include "orvane/heap_capture.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"

namespace OrvaneRunner {

namespace {

// This single test stands for all the heap functions the callers use, which they call without
// further checks. On null the message is already printed, so callers add none.
const Qel::OrvaneExtensions* HeapFunctions(Qel::IOrvane* host) {
    const Qel::OrvaneExtensions* table = Qel::GetOrvaneExtensions(host);
    if (ORVANE_HAS_EXTENSION(table, DiffHeapSinceMark)) return table;
    std::fprintf(stderr, "orvane: this library takes no heap snapshots\n");
    return nullptr;
}

}  // namespace

void StartHeapTracking(Qel::IOrvane* host) {
    const Qel::OrvaneExtensions* table = HeapFunctions(host);
    Qel::OrvaneHeapError error = {};
    if (table != nullptr && table->SetAllocationTracking(host->GetLuaState(), 1, &error) != Qel::kHeapOk)
        std::fprintf(stderr, "orvane: %s\n", error.message);
}

bool WriteHeapSnapshot(Qel::IOrvane* host, const std::string& path) {
    const Qel::OrvaneExtensions* table = HeapFunctions(host);
    if (table == nullptr) return false;
    Qel::OrvaneHeapError error = {};
    Qel::OrvaneHeapSnapshot* snapshot = table->TakeHeapSnapshot(host->GetLuaState(), 0, &error);
    // A failed take skips the write, so error still holds the take's reason; otherwise it is the
    // write that reports into it.
    const bool written =
        snapshot != nullptr && table->WriteHeapSnapshot(snapshot, path.c_str(), &error) == Qel::kHeapOk;
    // Reached on success and failure alike, with a null snapshot when the take failed.
    table->FreeHeapSnapshot(snapshot);
    if (!written) std::fprintf(stderr, "orvane: heap snapshot: %s\n", error.message);
    return written;
}

}  // namespace OrvaneRunner
