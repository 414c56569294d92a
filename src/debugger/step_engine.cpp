// The shared stepping engine: arming a step, the light and full masks, and
// the decision at call, return, line and tail-return events of the debugged
// thread and of the threads it resumes or returns to.
#include "debugger/step_engine.h"

#include <climits>
#include <string>

#include "base/log_line.h"
#include "base/span_probes.h"
#include "debugger/protected_work.h"

namespace Qel {

namespace {

const char* const kInvalidEvent = "Invalid event in lua hook function";

bool IsTailCallLevel(const lua_Debug& record) {
    // lua_getstack marks the level of a call lost to a tail call with no
    // call record of its own (ldebug.c); getinfo would say what == "tail".
    return record.i_ci == 0;
}

// The function running at level of L, or null: pushed and popped again,
// which allocates nothing.
const void* FunctionAt(lua_State* L, int level) {
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0 || lua_getinfo(L, "f", &record) == 0) return nullptr;
    const void* function = lua_topointer(L, -1);
    lua_pop(L, 1);  /* remove the function */
    return function;
}

struct AnchorJob {
    const void* key;
    bool clear;  // store nil: the anchor is dropped
};

// registry[key] = the thread the call runs on, or nil. Run protected: a
// store in the registry may grow it.
int StoreAnchor(lua_State* L) {
    const AnchorJob* job = static_cast<const AnchorJob*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<void*>(job->key));
    if (job->clear) {
        lua_pushnil(L);
    } else {
        lua_pushthread(L);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

int GetStackDepth(lua_State* L, int firstLevel) {
    lua_Debug record;
    int levels = 0;
    for (int level = firstLevel; lua_getstack(L, level, &record) != 0; ++level)
        if (!IsTailCallLevel(record)) ++levels;
    return levels;
}

namespace {

// At a return event the returning function is still there, and so are the
// "(tail call)" levels of the calls it replaced, which go with it: the
// number of levels that go.
int LevelsOfReturningFunction(lua_State* L) {
    lua_Debug record;
    int level = 1;
    while (lua_getstack(L, level, &record) != 0 && IsTailCallLevel(record)) ++level;
    return level;
}

}  // namespace

int GetCallDepth(lua_State* L, int firstLevel) {
    lua_Debug record;
    int levels = 0;
    for (int level = firstLevel; lua_getstack(L, level, &record) != 0; ++level) ++levels;
    return levels;
}

CStepEngine::CStepEngine(lua_State* L, IStepFrontEnd& frontEnd, const void* anchorKey)
    : frontEnd(frontEnd),
      anchorKey(anchorKey),
      thread(L),
      ignoreOtherThreads(false),
      depth(-1),
      targetDepth(-1),
      stepMask(kFullHookMask),
      armedFunction(nullptr),
      levelsAbove(0),
      returnPending(false) {}

CStepEngine::~CStepEngine() { SetTarget(-1); }

void CStepEngine::SetTarget(int target) {
    CountArmedStep((target != -1 ? 1 : 0) - (targetDepth != -1 ? 1 : 0));
    targetDepth = target;
}

bool CStepEngine::Anchor(lua_State* L) {
    AnchorJob job = {anchorKey, false};
    if (!RunProtected(L, StoreAnchor, &job)) return false;
    thread = L;
    return true;
}

void CStepEngine::Release(lua_State* L) {
    Disarm();
    ignoreOtherThreads = false;
    if (thread == nullptr) return;
    AnchorJob job = {anchorKey, true};
    RunProtected(L, StoreAnchor, &job);  // failing, the thread lives until the next anchor
    thread = nullptr;
}

void CStepEngine::StepIn(int firstLevel) { Arm(firstLevel, kFullHookMask, true, 0); }

void CStepEngine::StepOver(int firstLevel) { Arm(firstLevel, kFullHookMask, false, 0); }

void CStepEngine::StepOut(int firstLevel) {
    Arm(firstLevel, frontEnd.HasBreakPoints() ? kFullHookMask : kLightHookMask, false, -1);
}

// Every step starts afresh: what earlier events of other threads made the
// engine ignore is forgotten. A stop at a tail return shows the returning
// function, which is gone before the next event: the step counts from it,
// and the depth it compares is the one after it.
void CStepEngine::Arm(int firstLevel, int mask, bool stepIn, int targetOffset) {
    const int shownDepth = GetCallDepth(thread, firstLevel);
    ArmAt(stepIn ? INT_MAX : shownDepth + targetOffset, mask,
          firstLevel + (returnPending ? LevelsOfReturningFunction(thread) : 0));
    armedFunction = FunctionAt(thread, firstLevel);
}

void CStepEngine::ArmAt(int target, int mask, int levelsGoing) {
    Install(thread, mask);
    ignoreOtherThreads = false;
    returnPending = false;
    levelsAbove = levelsGoing;
    depth = GetCallDepth(thread, levelsAbove);
    SetTarget(target);
    armedFunction = nullptr;
}

void CStepEngine::Disarm() {
    SetTarget(-1);
    depth = -1;
    armedFunction = nullptr;
    returnPending = false;
}

int CStepEngine::MaskFor(lua_State* L) {
    depth = GetCallDepth(L, levelsAbove);
    if (targetDepth == INT_MAX || targetDepth >= depth) return kFullHookMask;
    return frontEnd.HasBreakPoints() ? kFullHookMask : kLightHookMask;
}

StepVerdict CStepEngine::OnEvent(lua_State* L, lua_Debug* ar) {
    if (thread == nullptr) return StepVerdict::kRunOn;  // released
    return L == thread ? OnSteppingEvent(L, ar) : OnOtherThreadEvent(L, ar);
}

// A resumed coroutine's frames count from one below the resumer's frame
// that called the resume (level 0 of the resumer is the native resume): it
// is followed where the target reaches into it (always when stepping in,
// and by a step over whose function returned before the resume), its
// target counted from there. Back in the resumer, stepping in goes on
// stepping in, over and out stop at the resumer's next line.
bool CStepEngine::OnSwitch(lua_State* from, lua_State* to, bool entering) {
    if (!IsArmed() || from != thread) return false;
    const bool steppingIn = targetDepth == INT_MAX;
    int target = INT_MAX;
    if (entering && !steppingIn) {
        target = targetDepth - GetCallDepth(from, 1);
        if (target < 1) return false;  // it runs without stopping, as a deeper call
    }
    if (!Anchor(to)) return false;
    if (!entering) {
        if (steppingIn) {
            StepIn(1);
        } else {
            StepOver(1);
        }
    } else if (steppingIn) {
        StepIn();
    } else {
        ArmAt(target, frontEnd.HasBreakPoints() || target >= GetCallDepth(to) ? kFullHookMask
                                                                               : kLightHookMask,
              0);
    }
    return true;
}

// Deeper than the target a call that could hold no breakpoint goes on with
// call and return events only; a return to the target's depth brings the
// line events back.
StepVerdict CStepEngine::OnSteppingEvent(lua_State* L, lua_Debug* ar) {
    bool deeper = false;
    levelsAbove = 0;
    returnPending = false;
    switch (ar->event) {
        case LUA_HOOKCALL:
            depth = GetCallDepth(thread);
            if (targetDepth < depth)
                Install(L, frontEnd.HasBreakPoints() ? kFullHookMask : kLightHookMask);
            return StepVerdict::kRunOn;
        case LUA_HOOKRET:
            ignoreOtherThreads = false;
            depth = GetCallDepth(thread, LevelsOfReturningFunction(thread));
            if (targetDepth >= depth) Install(L, kFullHookMask);
            return StepVerdict::kRunOn;
        case LUA_HOOKLINE:
            deeper = targetDepth >= 0 && targetDepth < depth;
            break;
        case LUA_HOOKTAILRET:
            if (!StopsAtTailReturn(L)) return StepVerdict::kRunOn;
            break;
        default:
            LogLine(kInvalidEvent);
            return StepVerdict::kRunOn;
    }
    const bool hit = frontEnd.IsBreakPointHit(L, ar);
    if (deeper && !hit) return StepVerdict::kRunOn;
    Disarm();
    returnPending = ar->event == LUA_HOOKTAILRET;
    return hit ? StepVerdict::kBreakPoint : StepVerdict::kStepDone;
}

// A tail return is seen at the level of the returning function, which is
// still there. It ends a step over or out that a tail call carried away from
// its function, at the target depth or above. A return from deeper goes on
// to the caller's next line (the return event armed it), and so does the
// stepped function's own return; stepping in waits for a line.
bool CStepEngine::StopsAtTailReturn(lua_State* L) const {
    if (targetDepth == INT_MAX || targetDepth < GetStackDepth(thread)) return false;
    return FunctionAt(L, 0) != armedFunction;
}

// A line event of another thread that no call or return event announced
// (its hook had no call events when it was resumed, or took the step's
// mask only at this event) stands for the resume that started it. The
// debugged thread suspended or ended means that resume was a return into
// the thread that resumed it; otherwise the thread was resumed from the
// debugged thread, as by a call.
StepVerdict CStepEngine::OnOtherThreadEvent(lua_State* L, lua_Debug* ar) {
    if (ignoreOtherThreads) return StepVerdict::kRunOn;
    int event = ar->event;
    if (event == LUA_HOOKLINE) event = IsSuspendedOrEnded() ? LUA_HOOKRET : LUA_HOOKCALL;
    if (event != LUA_HOOKCALL && event != LUA_HOOKRET) {
        LogLine("Invalid hook event " + std::to_string(ar->event) + " when switching coroutine.");
        return StepVerdict::kRunOn;
    }
    if (!FollowsOtherThread(event) || !Anchor(L)) {
        ignoreOtherThreads = true;  // it runs on until the debugged thread returns from a function
        return StepVerdict::kRunOn;
    }
    StepIn();  // execution goes on in the other thread
    // The line after the resume, as stepping in sees it.
    if (ar->event == LUA_HOOKLINE) return OnSteppingEvent(L, ar);
    return frontEnd.IsBreakPointHit(L, ar) ? StepVerdict::kBreakPoint : StepVerdict::kRunOn;
}

// A call of another thread is followed only when stepping in. A return is
// followed when stepping in, and during a step over or out once the
// debugged thread has yielded or ended, so that the step goes on in the
// thread that resumed it. Not followed are returns while the debugged
// thread itself is running, which come from a coroutine it resumed going on
// after a yield (it runs without stopping during a step over or out, as it
// does when resumed for the first time), and any return with no step armed
// (after continue only breakpoints in the debugged thread stop).
bool CStepEngine::FollowsOtherThread(int event) const {
    if (targetDepth == INT_MAX) return true;
    if (event == LUA_HOOKCALL || targetDepth == -1) return false;
    return IsSuspendedOrEnded();
}

// The thread is anchored, so reading it is safe even when the script
// dropped every reference to it.
bool CStepEngine::IsSuspendedOrEnded() const {
    return lua_status(thread) != 0 || GetStackDepth(thread) == 0;
}

void CStepEngine::Install(lua_State* L, int mask) {
    stepMask = mask;
    frontEnd.InstallStepHook(L, mask);
}

}  // namespace Qel
