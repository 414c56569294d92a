// The debug server's heap requests, "orvane/takeHeapSnapshot" and
// "orvane/compareHeapSnapshots" (the VS Code commands "Take heap snapshot"
// and "Compare with previous"), and the one thing they need of the heap
// subsystem, which the host installs: the debugger does not include it.
#pragma once

#include <string>

struct lua_State;

namespace Qel {
namespace Dap {

struct CRequest;

// Takes a snapshot of L's VM with Lua stopped and keeps it as the newest,
// the newest before becoming the previous (shared with the script module
// orvane.heap); writes it to path unless path is empty; gives its summary
// in text, or with compare the diff of the previous snapshot and the new
// one. False, with the reason in error, when it cannot (and nothing is
// taken when there is nothing to compare with). Never throws.
using HeapSnapshotTaker = bool (*)(lua_State* L, const std::string& path, bool compare, std::string& text,
                                   std::string& error);
void InstallHeapSnapshotTaker(HeapSnapshotTaker taker) noexcept;

// Both take a "path" (a file name where the game runs; none: not written)
// and answer with the text (body.text) and the path written (body.path).
void TakeHeapSnapshotRequest(CRequest& request);
void CompareHeapSnapshotsRequest(CRequest& request);

}  // namespace Dap
}  // namespace Qel
