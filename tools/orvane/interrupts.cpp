// The interrupt as lua.c's laction and lstop have it: the signal handler
// sets a hook that raises the error at the next call, return or
// instruction, and the hook puts back whatever hook was set before (the
// debugger's), so that breakpoints and stepping go on afterwards.
#include "orvane/interrupts.h"

#include <csignal>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "orvane/runner_platform.h"

namespace OrvaneRunner {

namespace {

lua_State* watchedState = nullptr;
volatile std::sig_atomic_t pending = 0;
bool readsEnd = false;

// The hook that the interrupt replaced.
lua_Hook savedHook = nullptr;
int savedMask = 0;
int savedCount = 0;

void OnInterrupt();

void Rearm() { CatchNextInterrupt(OnInterrupt, readsEnd); }

void PutBackHook(lua_State* L) {
    lua_sethook(L, savedHook, savedMask, savedCount);
    pending = 0;
    Rearm();
}

void RaiseInterrupted(lua_State* L, lua_Debug*) {
    PutBackHook(L);
    luaL_error(L, "interrupted!");
}

void OnInterrupt() {
    pending = 1;
    savedHook = lua_gethook(watchedState);
    savedMask = lua_gethookmask(watchedState);
    savedCount = lua_gethookcount(watchedState);
    lua_sethook(watchedState, RaiseInterrupted, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

}  // namespace

void WatchInterrupts(lua_State* L) {
    watchedState = L;
    Rearm();
}

InterruptibleRead::InterruptibleRead() {
    readsEnd = true;
    if (pending == 0) Rearm();
}

InterruptibleRead::~InterruptibleRead() {
    readsEnd = false;
    if (pending == 0) Rearm();
}

bool InterruptibleRead::Interrupted(bool inputEnded) {
    if (inputEnded) AwaitInterruptAfterRead([] { return pending != 0; });
    if (pending == 0) return false;
    PutBackHook(watchedState);
    return true;
}

}  // namespace OrvaneRunner
