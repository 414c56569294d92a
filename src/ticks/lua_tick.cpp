// CLuaTick and the tick registry. OnTick is the only place where a script's
// tick enters Lua; it never lets a Lua error escape into the manager.
#include "ticks/lua_tick.h"

#include <new>
#include <string>

extern "C" {
#include <lua.h>
}

#include "base/log_line.h"
#include "base/span_probes.h"
#include "base/vm_context.h"

namespace Qel {

namespace {

// "Tick <id> <what>: <reason>", the id followed by the name in quotes for a
// tick of RegisterLuaTickEx. A line that cannot be built (memory ran out) is
// skipped.
void LogTickLine(const CLuaTick& tick, const char* what, const char* reason) noexcept {
    try {
        std::string line = "Tick " + std::to_string(tick.funcRef);
        if (!tick.tickName.empty()) line += " \"" + tick.tickName + "\"";
        LogLine(line + " " + what + ": " + reason);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

CTickRegistry registeredTicks;

bool CTickRegistry::Record(CLuaTick* tick) noexcept {
    try {
        return ticks.emplace(tick->funcRef, tick).second;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CLuaTick* CTickRegistry::Find(int id) const {
    const TickMap::const_iterator entry = ticks.find(id);
    return entry != ticks.end() ? entry->second : nullptr;
}

void CTickRegistry::Erase(const CLuaTick* tick) {
    const TickMap::iterator entry = ticks.find(tick->funcRef);
    if (entry != ticks.end() && entry->second == tick) ticks.erase(entry);
}

CTickMgr* GetTickManager() noexcept {
    try {
        return GetTickMgr();
    } catch (...) {
        return nullptr;
    }
}

CLuaTick::CLuaTick(int funcRef, unsigned int vmSerial) : funcRef(funcRef), vmSerial(vmSerial) {}

CLuaTick::~CLuaTick() = default;

const char* CLuaTick::GetTickName() const { return tickName.c_str(); }

// The host's VM comes with its serial, its handler closure and the protected
// call, so that a firing allocates nothing and makes no lookup beyond the
// function's slot.
void CLuaTick::OnTick() {
    const VmContext vm = CurrentVm();  // builds a host if there is none
    if (vm.luaState == nullptr) return;  // none could be built: nothing to run in
    if (vm.vmSerial != vmSerial) {
        // The VM that held the function has been closed; funcRef would name
        // an unrelated slot of the new one.
        DropTick(this, "its Lua state was closed");
        return;
    }
    lua_State* L = vm.luaState;
    const int handlerIndex = vm.pushErrorHandler(L, vm.errorHandlerRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, funcRef);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_settop(L, handlerIndex - 1);
        SkipWithoutFunction();
        return;
    }
    if (activeSpanProbes != nullptr) {
        CallMeasured(L, handlerIndex, vm.callProtected);  // a profile runs
        return;
    }
    vm.callProtected(L, handlerIndex, 0);  // restores the top
}

// The call of OnTick inside a profile's tick span. Out of line, so that a
// firing without a profile pays one test.
void CLuaTick::CallMeasured(lua_State* L, int handlerIndex, ProtectedCall callProtected) {
    const SpanProbes* probes = activeSpanProbes;
    probes->tickBegins(L, tickName.c_str());
    callProtected(L, handlerIndex, 0);  // the tick may be gone now
    probes->spanEnds();
}

// The slot was emptied behind the tick's back (the registry is reachable
// from scripts). The tick stays registered, so that UnRegisterLuaTick still
// works, and says so once rather than at every firing.
void CLuaTick::SkipWithoutFunction() {
    if (missingFunctionLogged) return;
    missingFunctionLogged = true;
    LogTickLine(*this, "skipped", "its registry slot holds no function");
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
    LogTickLine(*tick, "dropped", reason);
    // Without a manager (it could not be built) the tick was never added.
    if (CTickMgr* manager = GetTickManager()) manager->RemoveTick(tick);
    registeredTicks.Erase(tick);
    DeleteLuaTick(tick);
}

}  // namespace Qel
