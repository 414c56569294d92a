// The heap requests: a snapshot taken where the server serves the request
// (on the script thread, Lua stopped), its file, and the text to show.
#include "debugger/dap/heap_requests.h"

#include "debugger/dap/lua_work.h"
#include "debugger/dap/request_table.h"
#include "debugger/dap/session.h"

namespace Qel {
namespace Dap {

namespace {

HeapSnapshotTaker installedTaker = nullptr;

void AnswerWithSnapshot(CRequest& request, bool compare) {
    if (installedTaker == nullptr) throw RequestFailure{"heap snapshots are not available in this game"};
    const std::string path = request.arguments.String("path");
    lua_State* L = request.session.MainState();
    const CStackTopGuard guard(L);
    std::string text;
    std::string error;
    if (!installedTaker(L, path, compare, text, error)) throw RequestFailure{error};
    request.body.Field("text", text);
    if (!path.empty()) request.body.Field("path", path);
}

}  // namespace

void InstallHeapSnapshotTaker(HeapSnapshotTaker taker) noexcept { installedTaker = taker; }

void TakeHeapSnapshotRequest(CRequest& request) { AnswerWithSnapshot(request, false); }

void CompareHeapSnapshotsRequest(CRequest& request) { AnswerWithSnapshot(request, true); }

}  // namespace Dap
}  // namespace Qel
