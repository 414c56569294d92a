// The tick manager of the utility library: calls registered tick objects back
// at their intervals. It owns no thread and no clock: the host application
// drives it from its frame loop with Update, and every tick fires there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/common/alloc_policy.h"
#include "orvane/common/common_export.h"

namespace Qel {

class CTickMgr;

// Base class of the objects that a tick manager calls back. The order of the
// virtual operations is part of the binary interface: the destructor, then
// OnTick. The data belongs to the manager the tick is registered with.
class QEL_COMMON_API CTick {
public:
    CTick() = default;
    // A tick that is still registered is removed from its manager first, so
    // that the manager never keeps a pointer to a destroyed tick.
    virtual ~CTick();
    // Called by the manager, on the thread that calls Update, each time the
    // tick is due. It may add and remove ticks, itself included, and may
    // destroy itself after removing itself; it must not throw.
    virtual void OnTick() = 0;

    CTick(const CTick&) = delete;
    CTick& operator=(const CTick&) = delete;

private:
    friend class CTickMgr;
    enum class Place { kNone, kScheduled, kDueNow, kFiring };

    CTickMgr* manager = nullptr;  // the manager it is registered with, or null
    Place place = Place::kNone;
    std::size_t slot = 0;         // index in the manager's heap or due list
    std::uint64_t dueTime = 0;    // manager time (ms) of the next firing
    std::uint64_t addOrder = 0;   // breaks ties between equal due times
    unsigned int interval = 0;    // milliseconds
};

// Schedule. Time is the manager's own clock in milliseconds, advanced only by
// Update. A tick added at time T with interval I is first due at T + I.
// - Update(elapsed) advances the clock and fires every tick that is due, once
//   each, ordered by due time and, for equal due times, by the order in which
//   the ticks were added.
// - No catch-up: a tick fires at most once per Update, however long the frame.
//   Its next due time is the first point of its original grid (due time plus
//   a whole number of intervals) that lies after the current time; periods
//   missed during a long frame are dropped, and the tick keeps its phase.
// - Interval 0: the tick is due at every Update, starting with the next one.
// - Ticks added during an Update, and ticks removed and added again during
//   it, fire from the next Update on. A tick removed during an Update before
//   its turn does not fire.
// - An Update costs O(k log n) for k due ticks out of n registered (a 4-ary
//   heap ordered by due time and add order); when nothing is due it costs
//   O(1).
// Not thread-safe: add, remove and update on one thread.
class QEL_COMMON_API CTickMgr {
public:
    CTickMgr() = default;
    // Ticks still registered are left unregistered (not destroyed).
    ~CTickMgr();

    // The order of the virtual operations is part of the binary interface:
    // AddTick, then RemoveTick.

    // Registers tick to fire every intervalMilliseconds. A tick that is
    // registered already (with this or another manager) is first removed, so
    // adding it again restarts it with the new interval. The manager does not
    // own the tick. Returns false, registering nothing, for a null tick or
    // when memory runs out.
    virtual bool AddTick(unsigned int intervalMilliseconds, CTick* tick);
    // Unregisters tick: the manager never calls it again and keeps no pointer
    // to it. Returns false when tick was not registered with this manager.
    virtual bool RemoveTick(CTick* tick);

    // Advances the clock by elapsedMilliseconds and fires the due ticks (see
    // Schedule). Returns the number of ticks fired. A call made from inside
    // OnTick does nothing and returns 0.
    unsigned int Update(unsigned int elapsedMilliseconds);

    // Ticks registered now.
    std::size_t GetRegisteredTickCount() const { return registeredCount; }
    // Total milliseconds that Update has advanced the clock by.
    std::uint64_t GetTime() const { return now; }

    CTickMgr(const CTickMgr&) = delete;
    CTickMgr& operator=(const CTickMgr&) = delete;

private:
    // A heap entry carries its tick's sort key, so that sifting compares
    // entries without visiting the ticks.
    struct Scheduled {
        std::uint64_t dueTime;
        std::uint64_t addOrder;
        CTick* tick;
    };
    using ScheduledList = std::vector<Scheduled, STLAllocator<Scheduled>>;
    using TickList = std::vector<CTick*, STLAllocator<CTick*>>;

    static bool FiresBefore(const Scheduled& a, const Scheduled& b);
    void PlaceInHeap(const Scheduled& entry, std::size_t index);
    void SiftUp(std::size_t index);
    void SiftDown(std::size_t index);
    void PushScheduled(CTick* tick);
    CTick* PopEarliest();
    void EraseScheduled(std::size_t index);
    void ScheduleNext(CTick* tick);

    ScheduledList heap;  // a 4-ary min-heap of the scheduled ticks
    TickList dueNow;     // the ticks being fired by the running Update; a
                         // removed one leaves a null entry behind
    CTick* firing = nullptr;  // the tick whose OnTick runs now, until removed
    bool updating = false;
    std::uint64_t now = 0;
    std::uint64_t nextAddOrder = 0;
    std::size_t registeredCount = 0;
};

// Watches the Updates of every manager, for a host that measures or paces
// its frames: updateBegin runs before the first due tick of an Update fires,
// updateEnd after the last one (with the number fired), both on the thread
// that calls Update, also when nothing is due. An Update made from inside
// OnTick does nothing and is not reported. Either function may be null.
struct TickUpdateObserver {
    void (*updateBegin)(CTickMgr* manager, void* userData);
    void (*updateEnd)(CTickMgr* manager, unsigned int fired, void* userData);
    void* userData;
};

// Installs the process's one observer (copied), replacing the one before;
// null removes it. Without one, Update makes no call beyond its ticks.
QEL_COMMON_API void SetTickUpdateObserver(const TickUpdateObserver* observer);

}  // namespace Qel

// The process-wide tick manager; never null, the same object for the whole
// process, and never destroyed. No call allocates or throws: the manager
// lives in static storage.
QEL_COMMON_API Qel::CTickMgr* GetTickMgr();
