// The running thread and function, from the VM's call records. A thread
// that resumed another one sits in a native call whose first argument (for
// coroutine.resume) or first upvalue (for a coroutine.wrap function) is the
// resumed thread, which is running: status 0 with a call of its own.
#include "heap/running_thread.h"

namespace Qel::Heap {

namespace {

using LuaObjects::CallInfo;
using LuaObjects::Closure;
using LuaObjects::State;
using LuaObjects::TValue;

constexpr int kDeepestResume = 200;  // LUAI_MAXCCALLS bounds the chain

const State* ThreadIn(const TValue& value) {
    return value.tt == LUA_TTHREAD ? reinterpret_cast<const State*>(value.value.gc) : nullptr;
}

bool IsResumed(const State* candidate, const State* resumer) {
    return candidate != nullptr && candidate != resumer && candidate->status == 0 &&
           candidate->ci > candidate->base_ci;
}

// The thread that resumer's current native call runs, or null.
const State* ResumedBy(const State* resumer) {
    const CallInfo* call = resumer->ci;
    if (call <= resumer->base_ci || call->func->tt != LUA_TFUNCTION) return nullptr;
    const Closure* function = reinterpret_cast<const Closure*>(call->func->value.gc);
    if (function->c.isC == 0) return nullptr;
    if (call->base < resumer->top) {
        const State* argument = ThreadIn(*call->base);
        if (IsResumed(argument, resumer)) return argument;
    }
    if (function->c.nupvalues > 0) {
        const State* upvalue = ThreadIn(function->c.upvalue[0]);
        if (IsResumed(upvalue, resumer)) return upvalue;
    }
    return nullptr;
}

}  // namespace

const State* RunningThread(const State* mainThread) {
    const State* chain[kDeepestResume];
    int depth = 0;
    const State* thread = mainThread;
    while (depth < kDeepestResume) {
        chain[depth++] = thread;
        const State* resumed = ResumedBy(thread);
        if (resumed == nullptr) break;
        for (int i = 0; i < depth; ++i)
            if (chain[i] == resumed) return thread;  // not a resume after all
        thread = resumed;
    }
    return thread;
}

bool RunningLuaFunction(const State* thread, const LuaObjects::Proto*& proto, int& pc) {
    for (const CallInfo* call = thread->ci; call > thread->base_ci; --call) {
        if (call->func->tt != LUA_TFUNCTION) continue;
        const Closure* function = reinterpret_cast<const Closure*>(call->func->value.gc);
        if (function->c.isC != 0) continue;
        proto = function->l.p;
        // The innermost call's instruction is the thread's; callers saved theirs.
        const LuaObjects::Instruction* saved = call == thread->ci ? thread->savedpc : call->savedpc;
        pc = static_cast<int>(saved - proto->code) - 1;
        return true;
    }
    return false;
}

}  // namespace Qel::Heap
