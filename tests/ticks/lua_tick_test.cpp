#include "ticks/lua_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "base/vm_context.h"
#include "orvane/OrvaneExtensions.h"
#include "tick_fixture.h"

namespace {

using Qel::registeredTicks;
using LuaTickTest = OrvaneTest::TickTest;

TEST_F(LuaTickTest, TwoTicksOfOneFunctionFireIndependently) {
    ASSERT_EQ(RunLua("calls = 0 f = function() calls = calls + 1 end "
                     "fast = RegisterLuaTick(f, 10) slow = RegisterLuaTick(f, 25)"),
              "");
    EXPECT_EQ(Eval("fast ~= slow"), "true");
    EXPECT_EQ(Fire(10), 1u);  // fast
    EXPECT_EQ(Fire(15), 2u);  // fast (due 20) and slow (due 25)
    ASSERT_EQ(RunLua("UnRegisterLuaTick(fast)"), "");
    EXPECT_EQ(Fire(25), 1u);  // slow alone
    EXPECT_EQ(Eval("calls"), "4");
}

TEST_F(LuaTickTest, OnTickPassesNothingDropsTheResultsAndRestoresTheStack) {
    ASSERT_EQ(RunLua("RegisterLuaTick(function(...) seen = select('#', ...) return 1, 2, 3 end, 0)"), "");
    lua_pushinteger(L, 7);  // the host application's own value
    EXPECT_EQ(Fire(0), 1u);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    lua_pop(L, 1);
    EXPECT_EQ(Eval("seen"), "0");
}

TEST_F(LuaTickTest, ATickThatUnregistersItselfRunsToTheEndAndNeverAgain) {
    ASSERT_EQ(RunLua("calls = 0 id = RegisterLuaTickEx(function()"
                     "  calls = calls + 1 UnRegisterLuaTick(id) finished = true end, 10, 'once')"),
              "");
    EXPECT_EQ(Fire(10), 1u);
    EXPECT_EQ(Eval("finished"), "true");
    EXPECT_TRUE(registeredTicks.IsEmpty());
    EXPECT_EQ(Fire(10), 0u);
    EXPECT_EQ(Eval("calls"), "1");
}

TEST_F(LuaTickTest, ATickMayUnregisterAndRegisterOthersWhileFiring) {
    // All three are due in the same frame; first runs first.
    ASSERT_EQ(RunLua("order = '' "
                     "first = RegisterLuaTick(function() order = order .. 'first '"
                     "  if victim then UnRegisterLuaTick(victim) victim = nil end"
                     "  if not late then late = RegisterLuaTick(function() order = order .. 'late ' end, 0) end"
                     " end, 10) "
                     "victim = RegisterLuaTick(function() order = order .. 'victim ' end, 10) "
                     "other = RegisterLuaTick(function() order = order .. 'other ' end, 10)"),
              "");
    EXPECT_EQ(Fire(10), 2u);
    EXPECT_EQ(Eval("order"), "first other ");
    EXPECT_EQ(registeredTicks.Count(), 3u);  // first, other, late
    ASSERT_EQ(RunLua("order = ''"), "");
    EXPECT_EQ(Fire(10), 3u);
    EXPECT_EQ(Eval("order"), "late first other ");
}

TEST_F(LuaTickTest, ATickOfAClosedStateIsDroppedWithOneLogLineAndNeverRuns) {
    ASSERT_EQ(RunLua("id = RegisterLuaTickEx(function() end, 10, 'old')"), "");
    const int id = EvalInt("id");
    RebuildHost();
    // The new state's slot of the same number holds an unrelated function.
    ASSERT_EQ(RunLua("unrelatedRan = false"), "");
    ASSERT_EQ(luaL_loadstring(L, "unrelatedRan = true"), 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, id);
    log.lines.clear();
    EXPECT_EQ(Fire(10), 1u);
    EXPECT_EQ(Eval("unrelatedRan"), "false");
    // A tick of RegisterLuaTickEx is named by its id and its name.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Tick " + std::to_string(id) +
                                                  " \"old\" dropped: its Lua state was closed"});
    EXPECT_TRUE(registeredTicks.IsEmpty());
    EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
    lua_pushnil(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, id);
}

TEST_F(LuaTickTest, AnIdHandedOutAgainByANewStateReplacesTheOldTick) {
    ASSERT_EQ(RunLua("old = RegisterLuaTick(function() end, 10)"), "");
    const std::string old = Eval("old");
    RebuildHost();
    log.lines.clear();
    ASSERT_EQ(RunLua("calls = 0 new = RegisterLuaTick(function() calls = calls + 1 end, 10)"), "");
    ASSERT_EQ(Eval("new"), old);  // a fresh state hands out the same first id
    EXPECT_EQ(log.lines, std::vector<std::string>{"Tick " + old + " dropped: its id was handed out again"});
    EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 1u);
    EXPECT_EQ(Fire(10), 1u);
    EXPECT_EQ(Eval("calls"), "1");
    ASSERT_EQ(RunLua("UnRegisterLuaTick(new)"), "");
    EXPECT_TRUE(registeredTicks.IsEmpty());
}

TEST_F(LuaTickTest, ANewStateCannotUnregisterATickOfAClosedOne) {
    ASSERT_EQ(RunLua("a = RegisterLuaTick(function() end, 10) b = RegisterLuaTick(function() end, 10)"), "");
    const std::string b = Eval("b");
    RebuildHost();
    const std::string chunk = "UnRegisterLuaTick(" + b + ")";
    EXPECT_EQ(RunLua(chunk), "[string \"" + chunk + "\"]:1: bad argument #1 to 'UnRegisterLuaTick' "
                             "(no tick registered with id " + b + ")");
    EXPECT_EQ(registeredTicks.Count(), 2u);
}

TEST_F(LuaTickTest, ATickWhoseSlotWasEmptiedIsSkippedWithOneLogLine) {
    ASSERT_EQ(RunLua("id = RegisterLuaTick(function() end, 10) debug.getregistry()[id] = nil"), "");
    log.lines.clear();
    Fire(10);
    Fire(10);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Tick " + Eval("id") +
                                                  " skipped: its registry slot holds no function"});
    ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");  // still registered, and still removable
    EXPECT_TRUE(registeredTicks.IsEmpty());
}

// The message handler of each failing firing: the first level, counted from
// the observer's own call, that runs LuaErrorHandler.
struct HandlerSeen {
    std::vector<const void*> functions;
    int sameAsRegistryClosure = 0;
};

int RecordHandler(const Qel::ScriptError* error, void* userData) {
    HandlerSeen* seen = static_cast<HandlerSeen*>(userData);
    lua_State* L = error->state;
    lua_Debug level;
    for (int index = 0; lua_getstack(L, index, &level) != 0; ++index) {
        lua_getinfo(L, "f", &level);  /* pushes the level's function */
        if (lua_tocfunction(L, -1) == LuaErrorHandler) {
            seen->functions.push_back(lua_topointer(L, -1));
            lua_rawgeti(L, LUA_REGISTRYINDEX, Qel::CurrentVm().errorHandlerRef);
            seen->sameAsRegistryClosure += lua_rawequal(L, -1, -2);
            lua_pop(L, 2);
            break;
        }
        lua_pop(L, 1);
    }
    return Qel::kScriptErrorQuiet;  // no console
}

// A firing pushes the VM's one handler closure from the registry: a failing
// tick meets the same closure (LuaErrorHandler) at every firing, and a
// firing of a tick that allocates nothing allocates nothing either.
TEST_F(LuaTickTest, FiringUsesTheVmsOneHandlerClosureAndAllocatesNothing) {
    HandlerSeen seen;
    ASSERT_TRUE(Qel::SetErrorObserver(host, RecordHandler, &seen));
    ASSERT_EQ(RunLua("failing = RegisterLuaTick(function() error('fails', 0) end, 0)"), "");
    for (int firing = 0; firing < 3; ++firing) Fire(0);
    Qel::SetErrorObserver(host, nullptr, nullptr);
    ASSERT_EQ(seen.functions.size(), 3u);
    EXPECT_EQ(seen.functions[1], seen.functions[0]);
    EXPECT_EQ(seen.functions[2], seen.functions[0]);
    EXPECT_EQ(seen.sameAsRegistryClosure, 3);
    ASSERT_EQ(RunLua("UnRegisterLuaTick(failing)"), "");

    // With the collector stopped, any allocation shows in Lua's count.
    ASSERT_EQ(RunLua("quiet = RegisterLuaTick(function() end, 0)"), "");
    for (int firing = 0; firing < 10; ++firing) Fire(0);  // stack and call records grown
    lua_gc(L, LUA_GCSTOP, 0);
    const auto luaBytes = [&] { return lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); };
    const int bytesBefore = luaBytes();
    const int poolBefore = host->GetMemoryUsage();
    for (int firing = 0; firing < 1000; ++firing) Fire(0);
    EXPECT_EQ(luaBytes(), bytesBefore);
    EXPECT_EQ(host->GetMemoryUsage(), poolBefore);
    lua_gc(L, LUA_GCRESTART, 0);
    ASSERT_EQ(RunLua("UnRegisterLuaTick(quiet)"), "");
}

}  // namespace
