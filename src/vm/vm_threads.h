// What every subsystem may know of the VM's threads and how they share each
// thread's one Lua hook: which thread runs Lua now, every thread of the VM,
// a hook owner (a debugger front end) and an observer (coverage) on the same
// hook, and one-shot interrupts asked for from other OS threads. With no
// owner, observer or interrupt nothing is installed on any thread.
//
// One VM at a time (the host's). Everything is for the thread that runs Lua
// (the script thread) unless it says "any OS thread".
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// ---- the VM's life ------------------------------------------------------

// Readies the seam for the VM whose main thread is L: coroutine.resume and
// coroutine.wrap are replaced by equal functions that track the running
// thread (same results, same error texts). Call it once, while the VM is
// built and before any script runs, so that a resume cached by a script is
// a tracking one; it may raise a Lua memory error (call it protected).
void OpenVmThreads(lua_State* L);
// Forgets the VM before lua_close; returns once no other OS thread is
// arming one of its threads. Interrupts asked for later do nothing.
void CloseVmThreads(lua_State* L);

// ---- which thread runs --------------------------------------------------

// The thread that runs Lua: the main thread, or the coroutine that the
// innermost running resume (coroutine.resume or a coroutine.wrap function)
// entered. A coroutine the host resumes from C with lua_resume is not seen:
// the thread that was running before stands for it until it resumes another
// through Lua. Null before OpenVmThreads. From any OS thread the pointer is
// a snapshot that must never be dereferenced; RequestInterrupt reaches it
// safely.
lua_State* RunningThread();

// ---- every thread ---------------------------------------------------------

// Calls visit(thread, context) once for each live thread of L's VM, the main
// thread included, whoever made it and however it is resumed. The threads
// are kept alive during the walk, so visit may do anything but raise a Lua
// error or call ForEachThread. Read from the VM's list of objects where
// CanReadThreadList holds; otherwise from the threads made through
// coroutine.create and coroutine.wrap since OpenVmThreads (then one the
// host makes with lua_newthread is missed). False, visiting nothing, when
// memory ran out. Leaves L's stack as it found it.
using ThreadVisitor = void (*)(lua_State* thread, void* context);
bool ForEachThread(lua_State* L, ThreadVisitor visit, void* context);

// Whether the VM's own records of its objects can be read here: checked
// once per process against the API, on first use; a no is logged.
bool CanReadThreadList(lua_State* L);
// For tests of the fallback: unreadable makes CanReadThreadList answer no
// from now on (VMs opened later remember their threads); false asks again.
void PretendThreadListUnreadable(bool unreadable);

// ---- sharing a thread's hook ------------------------------------------------

// A hook owner: a front end that decides where the script stops. Its hook
// function hears the events of the mask it installs, as if it had called
// lua_sethook itself. It never asks for count events: LUA_MASKCOUNT belongs
// to the interrupts below, and the owner's hook passes every count event it
// gets to ServeInterrupts.
struct HookOwner {
    lua_Hook hook;
    // The mask the owner wants on thread L now (0: none), from its state and
    // L's whole stack. Asked when a thread's hook is put back after an
    // interrupt and by RefreshThreadHooks. Must not raise a Lua error.
    int (*maskFor)(lua_State* L, void* context);
    // Told when a tracked resume switches the running thread: entering is
    // true when `from` resumes `to`, false when `from` yields, returns or
    // fails back to `to`. May be null. Must not raise a Lua error.
    void (*onSwitch)(lua_State* from, lua_State* to, bool entering, void* context);
    void* context;
};

// Makes owner the current one (the last added is current); RemoveHookOwner
// puts back the one before. The owner object must outlive its membership.
void AddHookOwner(const HookOwner* owner);
void RemoveHookOwner(const HookOwner* owner);
const HookOwner* CurrentHookOwner();

// What an owner calls instead of lua_sethook: installs hook (an added
// owner's hook function) with mask on L, shared with the observer and with
// a pending interrupt. Without an observer or interrupt it is lua_sethook.
// mask 0 removes the owner's part.
void SetThreadHook(lua_State* L, lua_Hook hook, int mask);
// The owner's part of L's hook as installed: the mask that hook (an added
// owner's function) has on L, 0 when L carries another or none. While an
// interrupt is armed on L, the mask the interrupt kept; an owner that needs
// it exact asks its own maskFor.
int ThreadHookMask(lua_State* L, lua_Hook hook);
// Puts every thread's hook to what the current owner's maskFor and the
// observer want, now. False when the threads could not be listed (memory):
// threads then take their hook as before.
bool RefreshThreadHooks(lua_State* L);

// An observer hears the events of its mask on every thread, before the
// owner hears the same event; it may not change hooks or stop the script.
// Setting one puts it on every thread now (threads made later inherit it
// from their maker); null removes it everywhere. The object must outlive
// its use.
struct HookObserver {
    lua_Hook hook;
    int mask;  // of LUA_MASKCALL, LUA_MASKRET, LUA_MASKLINE
};
bool SetHookObserver(lua_State* L, const HookObserver* observer);

// ---- interrupts from other OS threads ---------------------------------------

// The work of an interrupt: runs on the script thread at the next hook event
// of the running thread, at most one Lua instruction after the request
// (inside the hook: L is that thread, ar its event, which may be a call,
// return, line or count event). It may run Lua under lua_pcall (hooks are
// off inside a hook) but must not raise a Lua error. True when it dealt
// with the event itself (it stopped the script there); otherwise the event
// goes on to the owner and the observer.
using InterruptWork = bool (*)(lua_State* L, lua_Debug* ar, void* context);

// What an owner's hook does with a count event: runs the pending work and
// gives L the hook its owner and the observer want now.
void ServeInterrupts(lua_State* L, lua_Debug* ar);

// A slot for work, or -1 when all are taken; RemoveInterrupt frees it (a
// request then in flight does nothing).
int AddInterrupt(InterruptWork work, void* context);
void RemoveInterrupt(int slot);
// Any OS thread: the running thread runs the slot's work at its next event,
// then gets back the hook its owner and the observer want at that moment
// (none at all if neither wants one). Requests made before the work runs
// are served by one run. Never touches a thread that may have been freed.
void RequestInterrupt(int slot);

}  // namespace Qel
