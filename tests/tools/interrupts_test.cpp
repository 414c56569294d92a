// The runner's interrupt, raised in this process: the next Lua code fails
// with "interrupted!" and the hook that was set before (a debugger's) is
// back afterwards; an interrupt taken back by a read reaches no Lua code.
#include "orvane/interrupts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

void DebuggerHook(lua_State*, lua_Debug*) {}

class InterruptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        luaL_openlibs(L);
        lua_sethook(L, DebuggerHook, LUA_MASKLINE, 0);
        OrvaneRunner::WatchInterrupts(L);
    }
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        lua_close(L);
    }
    // The error of running chunk, or "" when it ran.
    std::string Run(const char* chunk) {
        std::string error;
        if (luaL_dostring(L, chunk) != 0) error = lua_tostring(L, -1);
        lua_settop(L, 0);
        return error;
    }
    void ExpectDebuggerHook() {
        EXPECT_EQ(lua_gethook(L), DebuggerHook);
        EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
    }
    lua_State* L = luaL_newstate();
};

TEST_F(InterruptsTest, TheNextLuaCodeRaisesAndTheHookBeforeComesBack) {
    for (int interrupt = 0; interrupt < 2; ++interrupt) {  // watched again after each
        SCOPED_TRACE(interrupt);
        std::raise(SIGINT);
        EXPECT_EQ(Run("x = 1"), "interrupted!");
        ExpectDebuggerHook();
        EXPECT_EQ(Run("x = 2"), "");
    }
}

TEST_F(InterruptsTest, AnInterruptTakenBackByAReadReachesNoLuaCode) {
    {
        OrvaneRunner::InterruptibleRead read;
        EXPECT_FALSE(read.Interrupted(false));
        std::raise(SIGINT);
        EXPECT_TRUE(read.Interrupted(false));
    }
    ExpectDebuggerHook();
    EXPECT_EQ(Run("x = 1"), "");
    std::raise(SIGINT);
    EXPECT_EQ(Run("x = 1"), "interrupted!");
}

}  // namespace
