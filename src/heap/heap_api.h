// The heap subsystem's operations as the extension table, the Lua module
// and the debug server use them: take (walk, label, ids), write, the texts,
// tracking and marks, each reporting failure as an OrvaneHeapError; and the
// VM's two newest kept snapshots, for "compare with previous".
#pragma once

#include <cstddef>
#include <string>

#include "orvane/OrvaneExtensions.h"

namespace Qel {

// The public handle is the snapshot itself.
struct OrvaneHeapSnapshot;

namespace Heap {

struct CHeapSnapshot;

// Sets error (when not null) to status and the printf-style message, and
// returns status. Allocates nothing: it runs when memory ran out.
int Fail(OrvaneHeapError* error, int status, const char* format, ...);

CHeapSnapshot* TakeSnapshot(lua_State* L, std::size_t memoryLimit, OrvaneHeapError* error);
void FreeSnapshot(CHeapSnapshot* snapshot);
int WriteSnapshot(const CHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error);
int SummaryText(const CHeapSnapshot* snapshot, std::string& text, OrvaneHeapError* error);
int DiffText(const CHeapSnapshot* before, const CHeapSnapshot* after, std::string& text, OrvaneHeapError* error);
int DiffSinceMarkText(const CHeapSnapshot* after, unsigned mark, std::string& text, OrvaneHeapError* error);
int PathText(const CHeapSnapshot* snapshot, unsigned objectId, std::string& text, OrvaneHeapError* error);
// The id of the value at index of L's stack in snapshot; 0 for none.
unsigned ObjectIdOf(const CHeapSnapshot* snapshot, lua_State* L, int index);
int SetTracking(lua_State* L, bool on, OrvaneHeapError* error);
unsigned Mark(lua_State* L, OrvaneHeapError* error);

// The snapshots kept for L's VM: Keep makes snapshot the newest (the
// newest before becomes the previous; the one before that is freed).
void KeepSnapshot(lua_State* L, CHeapSnapshot* snapshot);
// 0: the newest, 1: the previous; null when there is none.
const CHeapSnapshot* KeptSnapshot(lua_State* L, int age);

// For the debug server's heap requests (debugger/dap/heap_requests.h):
// takes and keeps a snapshot, writes it to path unless empty, and gives its
// summary, or with compare the diff with the kept one before it.
bool TakeForIde(lua_State* L, const std::string& path, bool compare, std::string& text, std::string& error);

// The VM of L is closing: tracking stops, ids and kept snapshots go.
void VmClosing(lua_State* L);

// The functions of the extension table.
OrvaneHeapSnapshot* ExtensionTakeHeapSnapshot(lua_State* L, std::size_t memoryLimit, OrvaneHeapError* error);
void ExtensionFreeHeapSnapshot(OrvaneHeapSnapshot* snapshot);
int ExtensionGetHeapSnapshotInfo(const OrvaneHeapSnapshot* snapshot, OrvaneHeapSnapshotInfo* info);
int ExtensionWriteHeapSnapshot(const OrvaneHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error);
int ExtensionDescribeHeapSnapshot(const OrvaneHeapSnapshot* snapshot, OrvaneTextSink sink, void* userData,
                                  OrvaneHeapError* error);
int ExtensionDiffHeapSnapshots(const OrvaneHeapSnapshot* before, const OrvaneHeapSnapshot* after,
                               OrvaneTextSink sink, void* userData, OrvaneHeapError* error);
int ExtensionHeapPathTo(const OrvaneHeapSnapshot* snapshot, unsigned objectId, OrvaneTextSink sink,
                        void* userData, OrvaneHeapError* error);
unsigned ExtensionHeapObjectId(const OrvaneHeapSnapshot* snapshot, lua_State* L, int index);
int ExtensionSetAllocationTracking(lua_State* L, int on, OrvaneHeapError* error);
unsigned ExtensionMarkHeap(lua_State* L, OrvaneHeapError* error);
int ExtensionDiffHeapSinceMark(const OrvaneHeapSnapshot* after, unsigned mark, OrvaneTextSink sink,
                               void* userData, OrvaneHeapError* error);

}  // namespace Heap
}  // namespace Qel
