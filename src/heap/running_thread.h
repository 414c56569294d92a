// Which thread of a VM runs Lua now, read from the VM's records without the
// API, so that the allocator can ask it: the main thread, or the coroutine
// it resumed, followed down through coroutine.resume and the functions of
// coroutine.wrap. A coroutine that native code resumes without either shows
// as its resumer.
#pragma once

#include "lua/lua_objects.h"

namespace Qel::Heap {

const LuaObjects::State* RunningThread(const LuaObjects::State* mainThread);

// The prototype and instruction of the innermost Lua function running on
// thread; false when no Lua function runs there. pc is -1 before the
// function's first instruction.
bool RunningLuaFunction(const LuaObjects::State* thread, const LuaObjects::Proto*& proto, int& pc);

}  // namespace Qel::Heap
