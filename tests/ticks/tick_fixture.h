// A fresh host per test, and no tick left behind: ticks outlive hosts, so a
// test's leftovers are dropped before its host goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "orvane/common/tick_mgr.h"
#include "support/host_fixture.h"
#include "ticks/lua_tick.h"

namespace OrvaneTest {

class TickTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(Qel::registeredTicks.IsEmpty());
        ASSERT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
    }
    void TearDown() override {
        while (!Qel::registeredTicks.IsEmpty()) {
            Qel::DropTick(Qel::registeredTicks.First(), "the test is over");
        }
        EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
        HostTest::TearDown();
    }

    // One frame of the process's tick manager; returns the ticks fired.
    unsigned int Fire(unsigned int elapsedMilliseconds) {
        return GetTickMgr()->Update(elapsedMilliseconds);
    }

    // Entries in the Lua registry: a registration that leaks a slot adds one.
    int RegistryEntryCount() {
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
            lua_pop(L, 1);
            ++count;
        }
        return count;
    }

    // The number a Lua expression gives, as an int.
    int EvalInt(const std::string& expression) { return std::stoi(Eval(expression)); }
};

}  // namespace OrvaneTest
