// CTickMgr: a 4-ary min-heap of ticks keyed by (due time, add order). Each
// tick stores its own heap index, so removal is O(log n) without a search;
// four children per node halve the depth that a pop walks, and the children
// of a node lie side by side.
// During Update the due ticks move to a separate list before any fires, which
// is what keeps additions and re-additions out of the running Update.
#include "orvane/common/tick_mgr.h"

#include <algorithm>
#include <new>

namespace Qel {

CTick::~CTick() {
    if (manager != nullptr) manager->RemoveTick(this);
}

namespace {

TickUpdateObserver updateObserver = {nullptr, nullptr, nullptr};

}  // namespace

void SetTickUpdateObserver(const TickUpdateObserver* observer) {
    updateObserver = observer != nullptr ? *observer : TickUpdateObserver{nullptr, nullptr, nullptr};
}

CTickMgr::~CTickMgr() {
    for (const Scheduled& entry : heap) entry.tick->manager = nullptr;
    for (CTick* tick : dueNow) {
        if (tick != nullptr) tick->manager = nullptr;
    }
    if (firing != nullptr) firing->manager = nullptr;
}

namespace {

constexpr std::size_t kArity = 4;

std::size_t ParentOf(std::size_t index) { return (index - 1) / kArity; }

// Grows list geometrically so that it holds at least count entries.
template <typename List>
void EnsureCapacity(List& list, std::size_t count) {
    if (list.capacity() >= count) return;
    list.reserve(std::max<std::size_t>({count, 2 * list.capacity(), 16}));
}

}  // namespace

bool CTickMgr::AddTick(unsigned int intervalMilliseconds, CTick* tick) {
    if (tick == nullptr) return false;
    // Every registered tick has room in both lists, so that nothing that
    // Update does allocates. Reserve first: a failure then changes nothing.
    const std::size_t needed = registeredCount + (tick->manager == this ? 0 : 1);
    try {
        EnsureCapacity(heap, needed);
        EnsureCapacity(dueNow, needed);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (tick->manager != nullptr) tick->manager->RemoveTick(tick);
    tick->manager = this;
    tick->interval = intervalMilliseconds;
    tick->dueTime = now + intervalMilliseconds;
    tick->addOrder = nextAddOrder++;
    PushScheduled(tick);
    ++registeredCount;
    return true;
}

bool CTickMgr::RemoveTick(CTick* tick) {
    if (tick == nullptr || tick->manager != this) return false;
    switch (tick->place) {
        case CTick::Place::kScheduled: EraseScheduled(tick->slot); break;
        case CTick::Place::kDueNow: dueNow[tick->slot] = nullptr; break;
        case CTick::Place::kFiring: firing = nullptr; break;  // Update will not reschedule it
        case CTick::Place::kNone: break;
    }
    tick->manager = nullptr;
    tick->place = CTick::Place::kNone;
    --registeredCount;
    return true;
}

unsigned int CTickMgr::Update(unsigned int elapsedMilliseconds) {
    if (updating) return 0;
    updating = true;
    if (updateObserver.updateBegin != nullptr) updateObserver.updateBegin(this, updateObserver.userData);
    now += elapsedMilliseconds;
    // Fix the set of ticks this Update fires before the first one runs.
    while (!heap.empty() && heap.front().dueTime <= now) {
        CTick* tick = PopEarliest();
        tick->place = CTick::Place::kDueNow;
        tick->slot = dueNow.size();
        dueNow.push_back(tick);  // capacity reserved by AddTick
    }
    unsigned int fired = 0;
    for (std::size_t index = 0; index < dueNow.size(); ++index) {
        CTick* tick = dueNow[index];
        if (tick == nullptr) continue;  // removed by an earlier tick
        dueNow[index] = nullptr;
        tick->place = CTick::Place::kFiring;
        firing = tick;
        tick->OnTick();
        ++fired;
        // Removed (and perhaps destroyed or added again) during OnTick: the
        // tick is not ours to touch any more.
        if (firing != tick) continue;
        firing = nullptr;
        ScheduleNext(tick);
    }
    dueNow.clear();
    // Still updating: what the observer runs (collection steps and their
    // finalizers) cannot start an Update of its own.
    if (updateObserver.updateEnd != nullptr) updateObserver.updateEnd(this, fired, updateObserver.userData);
    updating = false;
    return fired;
}

void CTickMgr::ScheduleNext(CTick* tick) {
    if (tick->interval == 0) {
        tick->dueTime = now;  // due again at the next Update
    } else {
        const std::uint64_t missedPeriods = (now - tick->dueTime) / tick->interval;
        tick->dueTime += (missedPeriods + 1) * tick->interval;
    }
    PushScheduled(tick);
}

// ---- heap ----------------------------------------------------------------------

bool CTickMgr::FiresBefore(const Scheduled& a, const Scheduled& b) {
    if (a.dueTime != b.dueTime) return a.dueTime < b.dueTime;
    return a.addOrder < b.addOrder;
}

void CTickMgr::PlaceInHeap(const Scheduled& entry, std::size_t index) {
    heap[index] = entry;
    entry.tick->slot = index;
}

void CTickMgr::SiftUp(std::size_t index) {
    const Scheduled entry = heap[index];
    while (index > 0) {
        const std::size_t parent = ParentOf(index);
        if (!FiresBefore(entry, heap[parent])) break;
        PlaceInHeap(heap[parent], index);
        index = parent;
    }
    PlaceInHeap(entry, index);
}

void CTickMgr::SiftDown(std::size_t index) {
    const Scheduled entry = heap[index];
    const std::size_t count = heap.size();
    for (;;) {
        const std::size_t firstChild = kArity * index + 1;
        if (firstChild >= count) break;
        const std::size_t endChild = std::min(firstChild + kArity, count);
        std::size_t earliest = firstChild;
        for (std::size_t child = firstChild + 1; child < endChild; ++child) {
            if (FiresBefore(heap[child], heap[earliest])) earliest = child;
        }
        if (!FiresBefore(heap[earliest], entry)) break;
        PlaceInHeap(heap[earliest], index);
        index = earliest;
    }
    PlaceInHeap(entry, index);
}

void CTickMgr::PushScheduled(CTick* tick) {
    tick->place = CTick::Place::kScheduled;
    heap.push_back({tick->dueTime, tick->addOrder, tick});  // capacity reserved by AddTick
    SiftUp(heap.size() - 1);
}

CTick* CTickMgr::PopEarliest() {
    CTick* earliest = heap.front().tick;
    EraseScheduled(0);
    return earliest;
}

void CTickMgr::EraseScheduled(std::size_t index) {
    const Scheduled last = heap.back();
    heap.pop_back();
    if (index == heap.size()) return;  // it was the last entry
    PlaceInHeap(last, index);
    // The moved entry may belong above or below its new place.
    if (index > 0 && FiresBefore(last, heap[ParentOf(index)])) {
        SiftUp(index);
    } else {
        SiftDown(index);
    }
}

}  // namespace Qel

Qel::CTickMgr* GetTickMgr() {
    // Never destroyed: ticks may outlive every static object of the process.
    // Built in static storage, so that the first call allocates nothing and
    // cannot fail.
    alignas(Qel::CTickMgr) static unsigned char storage[sizeof(Qel::CTickMgr)];
    static Qel::CTickMgr* const manager = new (storage) Qel::CTickMgr();
    return manager;
}
