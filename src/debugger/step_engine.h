// The stepping engine that every debugger front end shares: the step armed
// on one debugged thread, the hook masks it installs while the step runs,
// and its decision at each hook event of any thread. It never stops the
// script itself: it says where a stop is due, and the front end stops.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// The number of active call levels of L from level firstLevel down, not
// counting the "(tail call)" levels that lua_getstack reports for calls
// replaced by tail calls: a tail-called function stands at the depth of the
// function it replaced.
int GetStackDepth(lua_State* L, int firstLevel = 0);
// The same counting the "(tail call)" levels: the depth a step compares.
// A function entered by a tail call runs one level deeper than the one it
// replaced until it returns, so that a step over a tail call runs it as it
// runs any other call.
int GetCallDepth(lua_State* L, int firstLevel = 0);

// The masks a step installs: stepping, and stepping deeper than the target
// where no breakpoint could stop (call and return events keep the depth).
constexpr int kFullHookMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
constexpr int kLightHookMask = LUA_MASKCALL | LUA_MASKRET;

// What the engine asks of its front end.
class IStepFrontEnd {
public:
    // Whether a breakpoint could stop code deeper than a step's target:
    // then the line mask stays on there.
    virtual bool HasBreakPoints() const = 0;
    // Whether the event ar of L stops at a breakpoint. Asked only where the
    // answer decides, so it may cost what it costs.
    virtual bool IsBreakPointHit(lua_State* L, lua_Debug* ar) = 0;
    // Installs the front end's hook on L with the step's mask, and with the
    // mask bits and instruction count the front end keeps on every hook it
    // installs.
    virtual void InstallStepHook(lua_State* L, int mask) = 0;

protected:
    ~IStepFrontEnd() = default;
};

// The engine's answer for one event.
enum class StepVerdict {
    kRunOn,       // no stop here
    kStepDone,    // the step ended: stop as a step (the step is disarmed)
    kBreakPoint,  // a breakpoint the front end reported stops here
};

class CStepEngine {
public:
    // The engine of frontEnd, debugging thread L (null: none until the
    // first Anchor; L is not anchored here), keeping its thread alive under
    // registry[anchorKey].
    CStepEngine(lua_State* L, IStepFrontEnd& frontEnd, const void* anchorKey);
    ~CStepEngine();
    CStepEngine(const CStepEngine&) = delete;
    CStepEngine& operator=(const CStepEngine&) = delete;

    // Makes the running thread L the debugged thread, anchored so that it
    // cannot be collected while it is the engine's; false, changing
    // nothing, when the anchor could not be stored.
    bool Anchor(lua_State* L);
    // Disarms, drops the anchor (through the running thread L of the same
    // VM) and forgets the thread: the next step starts afresh.
    void Release(lua_State* L);

    // Arm a step on the debugged thread, counting its depth from stack level
    // firstLevel (a stop inside a native frame counts from the Lua frame
    // under it): into the next line anywhere, over to the next line at this
    // depth or shallower, out to the caller. One mechanism: the script stops
    // at the first line at targetDepth or above. Each installs its mask.
    void StepIn(int firstLevel = 0);
    void StepOver(int firstLevel = 0);
    void StepOut(int firstLevel = 0);
    void Disarm();
    // The stop the next step is armed from ended a step at a tail return:
    // for a front end that released the engine at that stop (Release
    // forgets it).
    void MarkTailReturnStop() { returnPending = true; }
    bool EndedAtTailReturn() const { return returnPending; }

    // The decision for a hook event of L: a thread other than the debugged
    // one at any time (it may move the engine there), the debugged thread
    // only while a step is armed.
    StepVerdict OnEvent(lua_State* L, lua_Debug* ar);
    // A resume seen as it happens (vm/vm_threads.h): while stepping in, the
    // step follows the debugged thread into the thread it resumes; any step
    // goes on in the resumer when the debugged thread yields, returns or
    // fails. True when the debugged thread is now `to`.
    bool OnSwitch(lua_State* from, lua_State* to, bool entering);
    // The mask the armed step wants on its thread L now, from L's depth,
    // which the step takes as its own (events may have gone unseen: a hook
    // that was off, an interrupt).
    int MaskFor(lua_State* L);

    lua_State* Thread() const { return thread; }
    bool IsArmed() const { return targetDepth != -1; }
    // The mask of the armed step (kFullHookMask or kLightHookMask), without
    // the front end's extra bits.
    int StepMask() const { return stepMask; }
    int GetDepth() const { return depth; }
    int GetTargetDepth() const { return targetDepth; }
    bool IsIgnoringOtherThreads() const { return ignoreOtherThreads; }

private:
    void SetTarget(int target);
    StepVerdict OnSteppingEvent(lua_State* L, lua_Debug* ar);
    StepVerdict OnOtherThreadEvent(lua_State* L, lua_Debug* ar);
    bool FollowsOtherThread(int event) const;
    bool IsSuspendedOrEnded() const;
    bool StopsAtTailReturn(lua_State* L) const;
    void Arm(int firstLevel, int mask, bool stepIn, int targetOffset);
    void ArmAt(int target, int mask, int levelsGoing);
    void Install(lua_State* L, int mask);

    IStepFrontEnd& frontEnd;
    const void* const anchorKey;
    lua_State* thread;
    bool ignoreOtherThreads;
    int depth;
    // Set through SetTarget, which keeps the process's count of armed steps
    // (base/span_probes.h).
    int targetDepth;
    int stepMask;
    // The function the step was armed in: its own return through a tail
    // return is a return, not the end of a step onto a tail call.
    const void* armedFunction;
    // The levels above the stepped function at arming (a stop in a native
    // frame, or at a tail return), not counted in depth until the thread's
    // next event.
    int levelsAbove;
    // The last step ended at a tail return: its function is going.
    bool returnPending;
};

}  // namespace Qel
