// Which thread of a VM runs Lua now, read from the VM's records without the
// API, so that the allocator can ask it: the main thread, or the coroutine
// it resumed, followed down through coroutine.resume and the functions of
// coroutine.wrap. A coroutine that native code resumes without either shows
// as its resumer.
#pragma once

#include "lua/lua_objects.h"

namespace Qel::Heap {

// Inline: the allocator asks on every tracked allocation. A thread that
// resumed another one sits in a native call whose first argument (for
// coroutine.resume) or first upvalue (for a coroutine.wrap function) is the
// resumed thread, which is running: status 0 with a call of its own.
namespace RunningThreadDetail {

constexpr int kDeepestResume = 200;  // LUAI_MAXCCALLS bounds the chain

inline const LuaObjects::State* ThreadIn(const LuaObjects::TValue& value) {
    return value.tt == LUA_TTHREAD ? reinterpret_cast<const LuaObjects::State*>(value.value.gc) : nullptr;
}

inline bool IsResumed(const LuaObjects::State* candidate, const LuaObjects::State* resumer) {
    return candidate != nullptr && candidate != resumer && candidate->status == 0 && candidate->ci > candidate->base_ci;
}

// The thread that resumer's current native call runs, or null.
inline const LuaObjects::State* ResumedBy(const LuaObjects::State* resumer) {
    const LuaObjects::CallInfo* call = resumer->ci;
    if (call <= resumer->base_ci || call->func->tt != LUA_TFUNCTION) return nullptr;
    const LuaObjects::Closure* function = reinterpret_cast<const LuaObjects::Closure*>(call->func->value.gc);
    if (function->c.isC == 0) return nullptr;
    if (call->base < resumer->top) {
        const LuaObjects::State* argument = ThreadIn(*call->base);
        if (IsResumed(argument, resumer)) return argument;
    }
    if (function->c.nupvalues > 0) {
        const LuaObjects::State* upvalue = ThreadIn(function->c.upvalue[0]);
        if (IsResumed(upvalue, resumer)) return upvalue;
    }
    return nullptr;
}

}  // namespace RunningThreadDetail

inline const LuaObjects::State* RunningThread(const LuaObjects::State* mainThread) {
    using namespace RunningThreadDetail;
    const LuaObjects::State* resumed = ResumedBy(mainThread);
    if (resumed == nullptr) return mainThread;  // the common case: Lua runs on the main thread
    const LuaObjects::State* chain[kDeepestResume];
    int depth = 0;
    const LuaObjects::State* thread = mainThread;
    while (resumed != nullptr && depth < kDeepestResume - 1) {
        chain[depth++] = thread;
        for (int i = 0; i < depth; ++i)
            if (chain[i] == resumed) return thread;  // not a resume after all
        thread = resumed;
        resumed = ResumedBy(thread);
    }
    return thread;
}

// The prototype and instruction of the innermost Lua function running on
// thread; false when no Lua function runs there. pc is -1 before the
// function's first instruction.
inline bool RunningLuaFunction(const LuaObjects::State* thread, const LuaObjects::Proto*& proto, int& pc) {
    for (const LuaObjects::CallInfo* call = thread->ci; call > thread->base_ci; --call) {
        if (call->func->tt != LUA_TFUNCTION) continue;
        const LuaObjects::Closure* function = reinterpret_cast<const LuaObjects::Closure*>(call->func->value.gc);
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
