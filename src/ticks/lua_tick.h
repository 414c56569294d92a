// Script ticks: CLuaTick, the tick object that runs a Lua function each time
// the utility library's tick manager fires it, and the process-wide registry
// of the ticks that scripts registered.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "orvane/common/alloc_policy.h"
#include "orvane/common/tick_mgr.h"

struct lua_State;

namespace Qel {

class CLuaTick : public CTick {
public:
    // A tick for the function held in the registry slot funcRef of the VM
    // whose serial is vmSerial (see base/vm_serial.h). The name starts empty.
    CLuaTick(int funcRef, unsigned int vmSerial);
    ~CLuaTick() override;

    // Runs the function in the host's Lua state under LuaErrorHandler, with
    // no arguments and no results kept, and restores the stack top. After the
    // call it does not touch the tick, which the function may have
    // unregistered (and so destroyed).
    void OnTick() override;
    virtual const char* GetTickName() const;

    std::string tickName;  // RegisterLuaTickEx's name; empty otherwise
    int funcRef;           // the registry slot of the function; also the id
    unsigned int vmSerial; // the VM that funcRef belongs to

private:
    void SkipWithoutFunction();
    using ProtectedCall = int (*)(lua_State* L, int handlerIndex, int argumentCount) noexcept;
    [[gnu::noinline]] void CallMeasured(lua_State* L, int handlerIndex, ProtectedCall callProtected);
    bool missingFunctionLogged = false;
};

// Tick id to tick: exactly the ticks registered and not yet unregistered or
// dropped. Used on the host application's thread only.
class CTickRegistry {
public:
    // Records tick under its id, which no recorded tick holds. False, with
    // nothing recorded, when memory runs out.
    bool Record(CLuaTick* tick) noexcept;
    // The tick recorded under id, or null.
    CLuaTick* Find(int id) const;
    // Forgets tick if it is the one recorded under its id.
    void Erase(const CLuaTick* tick);
    bool IsEmpty() const { return ticks.empty(); }
    std::size_t Count() const { return ticks.size(); }
    // The tick with the lowest id, or null when none is recorded.
    CLuaTick* First() const { return ticks.empty() ? nullptr : ticks.begin()->second; }

private:
    using TickMap = std::map<int, CLuaTick*, std::less<int>,
                             STLAllocator<std::pair<const int, CLuaTick*>>>;
    TickMap ticks;
};
extern CTickRegistry registeredTicks;

// The process's tick manager, or null when it cannot be built (its first
// use allocates it).
CTickMgr* GetTickManager() noexcept;

// Allocates and constructs a tick (StdAllocPolicy and placement new); null
// when no memory could be had.
CLuaTick* NewLuaTick(int funcRef, unsigned int vmSerial);
// Runs the destructor and hands the memory back; null is ignored.
void DeleteLuaTick(CLuaTick* tick);

// Takes a tick whose Lua function can never run again out of the manager and
// the registry and destroys it, writing one log line with the reason. The
// tick may be the one that is firing.
void DropTick(CLuaTick* tick, const char* reason);

}  // namespace Qel
