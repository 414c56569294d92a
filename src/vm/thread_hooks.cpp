// One Lua hook per thread, shared: the owner's function alone when nothing
// else wants the thread, a chain to the observer and the owner while an
// observer runs, and count events for the interrupts that other OS threads
// ask of the running thread. It never decides a mask itself: the owner's
// maskFor does.
//
// Arming. An interrupt adds LUA_MASKCOUNT with a count of one to the
// running thread's hook and leaves its function and mask as they are, so
// every event the owner and observer wait for still comes; whichever
// function is installed passes the count event to ServeInterrupts. A thread
// without a hook gets InterruptHook. The count of one also reaches a thread
// made before the count event fires (Lua copies the hook), at its first
// instruction. The chain, whose count kept its owner's mask, then serves
// the interrupt at whichever event comes first.
//
// Races with other OS threads. Only RequestInterrupt runs off the script
// thread; it writes the running thread's hook fields under armMutex while
// armerBusy is set. Two store-then-load pairs keep it safe:
// - the script thread stores the running thread, then looks at armerBusy;
//   the armer sets armerBusy, then loads the running thread: a thread that
//   stopped running is either not seen or waited for before its resume
//   returns (and before it can be collected);
// - the script thread installs a hook, then looks at the pending bits; the
//   armer sets a bit, then writes the hook: an install that crossed an
//   arming sees the bit and installs again with the count event, under the
//   mutex, so last.
#include <atomic>
#include <mutex>
#include <thread>

#include "vm/thread_switch.h"
#include "vm/vm_threads.h"

namespace Qel {

namespace {

constexpr int kOwnMaskBits = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;

// The count of a chained hook records the owner's part, as Lua copies the
// count to the threads a thread makes: the tag, the owner's slot, its mask.
constexpr int kChainTag = 1 << 20;
constexpr int kOwnerSlotShift = 3;
constexpr int kOwnerSlots = 4;
constexpr int kInterruptSlots = 8;

struct InterruptSlot {
    InterruptWork work = nullptr;
    void* context = nullptr;
};

// Script thread only.
const HookOwner* owners[kOwnerSlots] = {};
unsigned int ownerOrder[kOwnerSlots] = {};  // the newest added is current
unsigned int nextOwnerOrder = 1;
const HookObserver* observer = nullptr;
InterruptSlot interruptSlots[kInterruptSlots];

// Shared with the armers (and the running thread, the pending slots and
// armerBusy with the tracking resume, vm/thread_switch.h).
using VmThreadSwitch::armerBusy;
using VmThreadSwitch::pendingSlots;
using VmThreadSwitch::running;
std::mutex armMutex;

int EventBit(int event) {
    switch (event) {
        case LUA_HOOKCALL: return LUA_MASKCALL;
        case LUA_HOOKRET:
        case LUA_HOOKTAILRET: return LUA_MASKRET;
        case LUA_HOOKLINE: return LUA_MASKLINE;
        default: return LUA_MASKCOUNT;
    }
}

int OwnerSlotOf(lua_Hook hook) {
    for (int slot = 0; slot < kOwnerSlots; ++slot)
        if (owners[slot] != nullptr && owners[slot]->hook == hook) return slot;
    return -1;
}

void InterruptHook(lua_State* L, lua_Debug* ar);

// The next instruction of L raises a count event; L's hook function and
// mask stay (a thread without a hook gets InterruptHook). Under armMutex.
void Arm(lua_State* L) {
    const lua_Hook hook = lua_gethook(L);
    lua_sethook(L, hook != nullptr ? hook : InterruptHook,
                (lua_gethookmask(L) & kOwnMaskBits) | LUA_MASKCOUNT, 1);
}

// An armed chain lost its owner's mask with its count: it is served as an
// interrupt, which asks the owner.
void ChainHook(lua_State* L, lua_Debug* ar) {
    const int count = lua_gethookcount(L);
    const int bit = EventBit(ar->event);
    if (bit == LUA_MASKCOUNT || (count & kChainTag) == 0) {
        InterruptHook(L, ar);
        return;
    }
    if (observer != nullptr && (observer->mask & bit) != 0) observer->hook(L, ar);
    if ((count & bit) == 0) return;
    const HookOwner* owner = owners[(count >> kOwnerSlotShift) % kOwnerSlots];
    if (owner != nullptr) owner->hook(L, ar);
}

// Installs the owner's part with the observer's, and arms again if an
// interrupt is pending.
void Install(lua_State* L, lua_Hook hook, int mask) {
    mask &= kOwnMaskBits;
    lua_Hook installed = mask != 0 ? hook : nullptr;
    int count = 0;
    if (observer != nullptr) {
        const int slot = mask != 0 ? OwnerSlotOf(hook) : -1;
        if (slot < 0) mask = 0;
        count = kChainTag | (slot < 0 ? 0 : slot << kOwnerSlotShift) | mask;
        installed = ChainHook;
        mask |= observer->mask;
    }
    lua_sethook(L, installed, mask, count);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // An armer may have crossed the install on the running thread: arm it
    // again, last. Other threads are not what an armer arms.
    if (pendingSlots.load(std::memory_order_relaxed) != 0 && L == running.load()) {
        std::lock_guard<std::mutex> lock(armMutex);
        lua_sethook(L, installed != nullptr ? installed : InterruptHook, mask | LUA_MASKCOUNT, 1);
    }
}

// The owner's wish for L now, installed; returns its mask.
int Restore(lua_State* L) {
    const HookOwner* owner = CurrentHookOwner();
    const int mask = owner != nullptr ? owner->maskFor(L, owner->context) & kOwnMaskBits : 0;
    Install(L, owner != nullptr ? owner->hook : nullptr, mask);
    return mask;
}

// Serves what is pending; true when a work dealt with the event itself.
bool RunPending(lua_State* L, lua_Debug* ar) {
    const unsigned int taken = pendingSlots.exchange(0);
    bool handled = false;
    for (int slot = 0; slot < kInterruptSlots; ++slot) {
        const InterruptSlot& entry = interruptSlots[slot];
        if ((taken & (1u << slot)) != 0 && entry.work != nullptr)
            handled = entry.work(L, ar, entry.context) || handled;
    }
    return handled;
}

// On a thread that had no hook when it was armed, or took this one from a
// maker that was armed: any event may come first. It goes on to whoever
// wants it now.
void InterruptHook(lua_State* L, lua_Debug* ar) {
    const bool handled = RunPending(L, ar);
    const int ownerMask = Restore(L);
    const int bit = EventBit(ar->event);
    if (handled || bit == LUA_MASKCOUNT) return;
    if (observer != nullptr && (observer->mask & bit) != 0) observer->hook(L, ar);
    const HookOwner* owner = CurrentHookOwner();
    if (owner != nullptr && (ownerMask & bit) != 0) owner->hook(L, ar);
}

struct RefreshWork {
    const HookOwner* owner;
};

void RefreshThread(lua_State* thread, void* context) {
    const HookOwner* owner = static_cast<RefreshWork*>(context)->owner;
    const int mask = owner != nullptr ? owner->maskFor(thread, owner->context) : 0;
    Install(thread, owner != nullptr ? owner->hook : nullptr, mask);
}

// The owner told of switches is the current one, when it listens.
void RenewSwitchListener() {
    const HookOwner* owner = CurrentHookOwner();
    VmThreadSwitch::switchListener = owner != nullptr && owner->onSwitch != nullptr ? owner : nullptr;
}

void ArmOwnThread(lua_State* L) {
    std::lock_guard<std::mutex> lock(armMutex);
    Arm(L);
}

}  // namespace

lua_State* RunningThread() { return running.load(std::memory_order_acquire); }

void AddHookOwner(const HookOwner* owner) {
    if (owner == nullptr) return;
    int slot = OwnerSlotOf(owner->hook);
    for (int free = 0; slot < 0 && free < kOwnerSlots; ++free)
        if (owners[free] == nullptr) slot = free;
    if (slot < 0) return;  // more front ends than there are; the oldest keep theirs
    owners[slot] = owner;
    ownerOrder[slot] = nextOwnerOrder++;
    RenewSwitchListener();
}

void RemoveHookOwner(const HookOwner* owner) {
    for (int slot = 0; slot < kOwnerSlots; ++slot)
        if (owners[slot] == owner) owners[slot] = nullptr;
    RenewSwitchListener();
}

const HookOwner* CurrentHookOwner() {
    const HookOwner* current = nullptr;
    unsigned int newest = 0;
    for (int slot = 0; slot < kOwnerSlots; ++slot) {
        if (owners[slot] != nullptr && ownerOrder[slot] > newest) {
            current = owners[slot];
            newest = ownerOrder[slot];
        }
    }
    return current;
}

void SetThreadHook(lua_State* L, lua_Hook hook, int mask) { Install(L, hook, mask); }

int ThreadHookMask(lua_State* L, lua_Hook hook) {
    const lua_Hook installed = lua_gethook(L);
    if (installed == ChainHook) {
        const int count = lua_gethookcount(L);
        if ((count & kChainTag) == 0) return lua_gethookmask(L) & kOwnMaskBits;  // armed
        const int slot = (count >> kOwnerSlotShift) % kOwnerSlots;
        if (owners[slot] == nullptr || owners[slot]->hook != hook) return 0;
        return count & kOwnMaskBits;
    }
    if (installed == hook || installed == InterruptHook) return lua_gethookmask(L) & kOwnMaskBits;
    return 0;
}

bool RefreshThreadHooks(lua_State* L) {
    RefreshWork work{CurrentHookOwner()};
    return ForEachThread(L, RefreshThread, &work);
}

bool SetHookObserver(lua_State* L, const HookObserver* newObserver) {
    observer = newObserver;
    return RefreshThreadHooks(L);
}

void ServeInterrupts(lua_State* L, lua_Debug* ar) {
    RunPending(L, ar);
    Restore(L);
}

int AddInterrupt(InterruptWork work, void* context) {
    for (int slot = 0; slot < kInterruptSlots; ++slot) {
        if (interruptSlots[slot].work == nullptr) {
            interruptSlots[slot] = InterruptSlot{work, context};
            return slot;
        }
    }
    return -1;
}

void RemoveInterrupt(int slot) {
    if (slot < 0 || slot >= kInterruptSlots) return;
    interruptSlots[slot] = InterruptSlot();
    pendingSlots.fetch_and(~(1u << slot));
}

void RequestInterrupt(int slot) {
    if (slot < 0 || slot >= kInterruptSlots) return;
    pendingSlots.fetch_or(1u << slot);
    std::lock_guard<std::mutex> lock(armMutex);
    armerBusy.store(true);
    if (lua_State* L = running.load()) Arm(L);
    armerBusy.store(false);
}

namespace VmThreadSwitch {

std::atomic<lua_State*> running{nullptr};
std::atomic<unsigned int> pendingSlots{0};
std::atomic<bool> armerBusy{false};
const HookOwner* switchListener = nullptr;

void Begin(lua_State* L) {
    pendingSlots.store(0);
    running.store(L);
}

void End() {
    running.store(nullptr);
    WaitForArmer();
}

void ArmNowRunning(lua_State* L) { ArmOwnThread(L); }

void WaitForArmer() {
    while (armerBusy.load()) std::this_thread::yield();
}

void TellSwitch(lua_State* from, lua_State* to, bool entering) {
    switchListener->onSwitch(from, to, entering, switchListener->context);
}

}  // namespace VmThreadSwitch

}  // namespace Qel
