#include "host/extensions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/host_fixture.h"

namespace {

using OrvaneTest::HostTest;

TEST_F(HostTest, ExtensionTableIsReachableThroughTheHostAndLeavesTheStack) {
    const int top = lua_gettop(L);
    const Qel::OrvaneExtensions* table = Qel::GetOrvaneExtensions(host);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_GE(table->structSize, sizeof(Qel::OrvaneExtensions));
    EXPECT_STREQ(Qel::GetOrvaneVersion(host), ORVANE_VERSION);
    EXPECT_EQ(Qel::GetOrvaneExtensions(nullptr), nullptr);
}

int IgnoreError(const Qel::ScriptError*, void*) { return Qel::kScriptErrorDefault; }

TEST_F(HostTest, ErrorObserverIsInstalledAndRemoved) {
    int userData = 0;
    ASSERT_TRUE(Qel::SetErrorObserver(host, IgnoreError, &userData));
    EXPECT_EQ(Qel::GetErrorObserver().observer, &IgnoreError);
    EXPECT_EQ(Qel::GetErrorObserver().userData, &userData);
    ASSERT_TRUE(Qel::SetErrorObserver(host, nullptr, &userData));
    EXPECT_EQ(Qel::GetErrorObserver().observer, nullptr);
    EXPECT_EQ(Qel::GetErrorObserver().userData, nullptr);
}

}  // namespace
