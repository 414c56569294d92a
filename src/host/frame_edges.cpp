// The tick manager's observer of the host: a frame span around each Update
// of the process's manager, with the paced collection inside it, last.
#include "host/frame_edges.h"

#include "orvane/common/tick_mgr.h"
#include "host/paced_collection.h"
#include "profiler/profiler.h"

namespace Qel {

namespace {

bool IsProcessManager(CTickMgr* manager) { return manager == GetTickMgr(); }

void UpdateBegins(CTickMgr* manager, void*) {
    if (IsProcessManager(manager)) Profiler::FrameBegins();
}

void UpdateEnds(CTickMgr* manager, unsigned int, void*) {
    if (!IsProcessManager(manager)) return;
    if (IsPacingCollection()) {
        Profiler::CollectionBegins();
        RunPacedCollection();
        Profiler::SpanEnds();
    }
    Profiler::SpanEnds();  // the frame
}

const TickUpdateObserver kObserver = {UpdateBegins, UpdateEnds, nullptr};

}  // namespace

void RenewFrameObserver() {
    SetTickUpdateObserver(Profiler::IsRunning() || IsPacingCollection() ? &kObserver : nullptr);
}

}  // namespace Qel
