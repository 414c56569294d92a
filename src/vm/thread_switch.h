// Inside the seam only: what the tracking resume (vm_threads.cpp) tells the
// hook sharing (thread_hooks.cpp) of the running thread, inline, since every
// resume of every script passes here. Not for other subsystems; they read
// RunningThread (vm/vm_threads.h).
#pragma once

#include <atomic>

extern "C" {
#include <lua.h>
}

namespace Qel {

struct HookOwner;

namespace VmThreadSwitch {

// Defined in thread_hooks.cpp, which explains the protocol.
extern std::atomic<lua_State*> running;
extern std::atomic<unsigned int> pendingSlots;
extern std::atomic<bool> armerBusy;
extern const HookOwner* switchListener;  // the current owner, when it listens

// The VM whose main thread is L begins to run, or is about to be closed.
void Begin(lua_State* L);
void End();

// What the fast paths below leave to a call: arming the thread that now
// runs, waiting out an armer, telling the owner.
void ArmNowRunning(lua_State* L);
void WaitForArmer();
void TellSwitch(lua_State* from, lua_State* to, bool entering);

// A tracked resume: from resumes to (before lua_resume).
inline void Enter(lua_State* from, lua_State* to) {
    running.store(to);
    if (pendingSlots.load() != 0) ArmNowRunning(to);
    if (switchListener != nullptr) TellSwitch(from, to, true);
}

// to comes back to from after lua_resume returned (to yielded, returned or
// failed). The thread that stopped running may be collected once its
// resume returns: an armer that may still hold it is waited for.
inline void Leave(lua_State* to, lua_State* from) {
    running.store(from);
    if (armerBusy.load()) WaitForArmer();
    if (pendingSlots.load() != 0) ArmNowRunning(from);
    if (switchListener != nullptr) TellSwitch(to, from, false);
}

}  // namespace VmThreadSwitch
}  // namespace Qel
