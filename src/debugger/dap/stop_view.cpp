// The ids and values of one stop.
#include "debugger/dap/stop_view.h"

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/lua_work.h"
#include "debugger/dap/request_arguments.h"

namespace Qel {
namespace Dap {

namespace {

// luaL_unref may add the registry's free-list slot, which allocates.
int ReleaseReference(lua_State* L, void* data) {
    luaL_unref(L, LUA_REGISTRYINDEX, *static_cast<const int*>(data));
    return 0;
}

}  // namespace

// The ids of the last stop were let go when it ended.
void CStopView::Begin(lua_State* stoppedThread, int level) {
    thread = stoppedThread;
    firstLevel = level;
}

void CStopView::End(lua_State* L) {
    std::string error;  // a reference that cannot be released only keeps its table alive
    if (valuesRef != LUA_NOREF && L != nullptr) CallLuaWork(L, ReleaseReference, &valuesRef, 0, 0, error);
    valuesRef = LUA_NOREF;
    valueCount = 0;
    thread = nullptr;
    frames.Restart();
    handles.Restart();
}

int CStopView::FrameId(int level) {
    const std::vector<int>& levels = frames.Entries();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == level) return frames.IdAt(i);
    }
    return frames.Add(level);
}

int CStopView::LevelOf(long long frameId) const {
    const int* level = frames.Find(frameId);
    lua_Debug ar;
    if (level == nullptr || thread == nullptr || lua_getstack(thread, *level, &ar) == 0)
        throw RequestFailure{"no frame " + std::to_string(frameId) + " in this stop"};
    return *level;
}

const VariableHandle& CStopView::HandleOf(long long reference) const {
    const VariableHandle* handle = handles.Find(reference);
    if (handle == nullptr) throw RequestFailure{"no variables reference " + std::to_string(reference) + " in this stop"};
    return *handle;
}

int CStopView::StoreValue(lua_State* L, int index) {
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + 1 + index;
    if (valuesRef == LUA_NOREF) {
        lua_newtable(L);
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, valueCount + 1);
    lua_pop(L, 1);  /* remove the value table */
    return ++valueCount;
}

void CStopView::PushStoredValue(lua_State* L, int valueIndex) const {
    if (valuesRef == LUA_NOREF) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
    lua_rawgeti(L, -1, valueIndex);
    lua_remove(L, -2);  /* remove the value table */
}

}  // namespace Dap
}  // namespace Qel
