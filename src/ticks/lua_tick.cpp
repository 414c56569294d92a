// CLuaTick and the tick registry. OnTick is the only place where the tick
// manager enters Lua; it never lets a Lua error escape into the manager.
#include "ticks/lua_tick.h"

#include <new>

extern "C" {
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "common/format_str.h"
#include "host/orvane.h"
#include "host/vm_serial.h"

namespace Qel {

TickRegistry registeredTicks;

CLuaTick::CLuaTick(int funcRef, unsigned int vmSerial) : funcRef(funcRef), vmSerial(vmSerial) {}

CLuaTick::~CLuaTick() = default;

const char* CLuaTick::GetTickName() const { return tickName.c_str(); }

void CLuaTick::OnTick() {
    IOrvane* host = GetOrvaneSingleton();  // builds a host if there is none
    if (host == nullptr) return;            // none could be built: nothing to run in
    lua_State* L = host->GetLuaState();
    if (FindVmSerial(L) != vmSerial) {
        // The VM that held the function has been closed; funcRef would name
        // an unrelated slot of the new one.
        DropTick(this, "its Lua state was closed");
        return;
    }
    const int top = lua_gettop(L);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    const int handlerIndex = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, funcRef);
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pcall(L, 0, 0, handlerIndex);  // the handler has dealt with any error
    } else {
        SkipWithoutFunction();
    }
    lua_settop(L, top);  // also removes the handler
}

// The slot was emptied behind the tick's back (the registry is reachable
// from scripts). The tick stays registered, so that UnRegisterLuaTick still
// works, and says so once rather than at every firing.
void CLuaTick::SkipWithoutFunction() {
    if (missingFunctionLogged) return;
    missingFunctionLogged = true;
    LogLine(Qel_FormatStr("Tick %d skipped: its registry slot holds no function", funcRef));
}

CLuaTick* NewLuaTick(int funcRef, unsigned int vmSerial) {
    void* storage = StdAllocPolicy::allocateBytes(sizeof(CLuaTick), nullptr, nullptr, 0, nullptr);
    return storage != nullptr ? new (storage) CLuaTick(funcRef, vmSerial) : nullptr;
}

void DeleteLuaTick(CLuaTick* tick) {
    if (tick == nullptr) return;
    tick->~CLuaTick();
    StdAllocPolicy::deallocateBytes(tick);
}

void DropTick(CLuaTick* tick, const char* reason) {
    LogLine(Qel_FormatStr("Tick %d dropped: %s", tick->funcRef, reason));
    GetTickMgr()->RemoveTick(tick);
    const TickRegistry::iterator entry = registeredTicks.find(tick->funcRef);
    if (entry != registeredTicks.end() && entry->second == tick) registeredTicks.erase(entry);
    DeleteLuaTick(tick);
}

}  // namespace Qel
