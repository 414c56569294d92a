// What knowing the running thread costs a script that resumes coroutines
// all the time, in callgrind instruction counts (time ratios move too much
// on a shared machine): Lua's own coroutine.resume and wrap, the tracking
// ones the VM has from its creation, the same with a hook owner told of
// every switch, and, for comparison, Lua's own with resume tracked by a
// wrapper that calls it through lua_pcall.
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "instruction_count.h"
#include "orvane/Orvane.h"
#include "vm/vm_threads.h"

namespace {

enum Case { kLuasOwn, kTracked, kTrackedWithOwner, kPcallWrapper, kCaseCount };
const char* const kCaseNames[kCaseCount] = {"Lua's own resume and wrap", "tracked",
                                            "tracked, owner told", "resume wrapped, pcall"};
const char* const kWorkloadLabels[] = {"resumes"};

const char* const kResumes =
    "function Resumes(n)\n"
    "  local co = coroutine.create(function() while true do coroutine.yield(1) end end)\n"
    "  local gen = coroutine.wrap(function() while true do coroutine.yield(2) end end)\n"
    "  local s = 0\n"
    "  for i = 1, n do\n"
    "    local _, a = coroutine.resume(co)\n"
    "    s = s + a + gen()\n"
    "  end\n"
    "  return s\n"
    "end\n";

// The wrapper: the original (upvalue 1) called through lua_pcall around a
// store of the running thread, as a replacement made from Lua's side would.
lua_State* volatile wrappedRunning = nullptr;
int PcallWrapper(lua_State* L) {
    lua_State* previous = wrappedRunning;
    wrappedRunning = lua_tothread(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    wrappedRunning = previous;
    if (status != 0) return lua_error(L);
    return lua_gettop(L);
}

void NoMask(lua_State*, lua_Debug*) {}
int NoMaskFor(lua_State*, void*) { return 0; }
void OnSwitch(lua_State*, lua_State*, bool, void*) {}
const Qel::HookOwner kOwner = {NoMask, NoMaskFor, OnSwitch, nullptr};

// Lua's own functions, taken from a state of their own (they are plain C
// functions of the Lua library).
void UseLuasOwn(lua_State* L, bool wrapped) {
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    lua_getglobal(plain, "coroutine");
    lua_getfield(plain, -1, "resume");
    const lua_CFunction resume = lua_tocfunction(plain, -1);
    lua_getfield(plain, -2, "wrap");
    const lua_CFunction wrap = lua_tocfunction(plain, -1);
    lua_close(plain);
    lua_getglobal(L, "coroutine");
    lua_pushcfunction(L, resume);
    if (wrapped) lua_pushcclosure(L, PcallWrapper, 1);
    lua_setfield(L, -2, "resume");
    lua_pushcfunction(L, wrap);
    lua_setfield(L, -2, "wrap");
    lua_pop(L, 1);
}

int CountOnce(lua_State* L, int which) {
    if (which == kLuasOwn) UseLuasOwn(L, false);
    if (which == kPcallWrapper) UseLuasOwn(L, true);
    if (which == kTrackedWithOwner) Qel::AddHookOwner(&kOwner);
    OrvaneBench::CountOneRun(L, "Resumes", 20000);
    Qel::RemoveHookOwner(&kOwner);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    lua_State* L = host->GetLuaState();
    if (luaL_dostring(L, kResumes) != 0) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return CountOnce(L, std::atoi(argv[2]));
    OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, kWorkloadLabels, 1);
    ReleaseOrvaneSingleton();
    return 0;
}
