// Protected Lua work for the server.
#include "debugger/dap/lua_work.h"

#include "base/error_text.h"
#include "debugger/dap/request_arguments.h"
#include "vm/hook_protected_call.h"

namespace Qel {
namespace Dap {

namespace {

// The registry key of the entry function.
char entryKey;

struct WorkCall {
    LuaWork work;
    void* data;
};

// The entry function: its first argument is the WorkCall.
int EnterWork(lua_State* L) {
    WorkCall* call = static_cast<WorkCall*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    return call->work(L, call->data);
}

int MakeEntry(lua_State* L) {
    lua_pushlightuserdata(L, &entryKey);
    lua_pushcfunction(L, EnterWork);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

bool OpenLuaWork(lua_State* L) {
    const int top = lua_gettop(L);
    const bool made = HookSafeCpcall(L, MakeEntry, nullptr) == 0;
    lua_settop(L, top);
    return made;
}

namespace {

// A string assignment that may fail for memory; the text is then empty.
void SetText(std::string& target, const char* text) noexcept {
    try {
        target = text;
    } catch (...) {
        target.clear();
    }
}

}  // namespace

bool CallLuaWork(lua_State* L, LuaWork work, void* data, int argumentCount, int resultCount,
                 std::string& error) noexcept {
    const int base = lua_gettop(L) - argumentCount;
    WorkCall call = {work, data};
    lua_pushlightuserdata(L, &entryKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_iscfunction(L, -1)) {
        lua_settop(L, base);
        SetText(error, "the debug server's Lua state is not ready");
        return false;
    }
    lua_insert(L, base + 1);
    lua_pushlightuserdata(L, &call);
    lua_insert(L, base + 2);
    if (HookSafePcall(L, argumentCount + 1, resultCount, 0) == 0) return true;
    char buffer[kErrorTextBufferSize];
    SetText(error, ErrorText(L, -1, buffer));
    lua_settop(L, base);  /* remove the error value */
    if (error.empty()) SetText(error, "not enough memory");
    return false;
}

void CallRequestWork(lua_State* L, LuaWork work, void* data, int argumentCount, int resultCount) {
    std::string error;
    if (!CallLuaWork(L, work, data, argumentCount, resultCount, error))
        throw RequestFailure{error.empty() ? std::string("not enough memory") : error};
}

}  // namespace Dap
}  // namespace Qel
