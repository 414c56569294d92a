// The saved instruction pointer kept across a failed protected call. It is
// the one field of Lua's records the library writes, and only where the
// records were found to agree with the API (CanReadThreadList).
#include "vm/hook_protected_call.h"

#include "lua/lua_objects.h"
#include "vm/vm_threads.h"

namespace Qel {

namespace {

// The pointer to put back after a failure, or null when the records are
// not the ones read here.
const LuaObjects::Instruction* const* SavedPcOf(lua_State* L) {
    return CanReadThreadList(L) ? &LuaObjects::StateOf(L)->savedpc : nullptr;
}

}  // namespace

int HookSafePcall(lua_State* L, int argumentCount, int resultCount, int handlerIndex) {
    const LuaObjects::Instruction* const* field = SavedPcOf(L);
    const LuaObjects::Instruction* saved = field != nullptr ? *field : nullptr;
    const int status = lua_pcall(L, argumentCount, resultCount, handlerIndex);
    if (status != 0 && field != nullptr) LuaObjects::StateOf(L)->savedpc = saved;
    return status;
}

int HookSafeCpcall(lua_State* L, lua_CFunction function, void* data) {
    const LuaObjects::Instruction* const* field = SavedPcOf(L);
    const LuaObjects::Instruction* saved = field != nullptr ? *field : nullptr;
    const int status = lua_cpcall(L, function, data);
    if (status != 0 && field != nullptr) LuaObjects::StateOf(L)->savedpc = saved;
    return status;
}

}  // namespace Qel
