#include "ticks/lua_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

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
    EXPECT_EQ(log.lines, std::vector<std::string>{"Tick " + std::to_string(id) +
                                                  " dropped: its Lua state was closed"});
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

}  // namespace
