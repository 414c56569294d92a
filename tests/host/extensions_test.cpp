#include "host/extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "host/memory_pool.h"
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
int AnswerFromUserData(const Qel::ScriptError*, void* userData) { return *static_cast<int*>(userData); }

// A script can put anything in the registry field: other light userdata (the
// registry's own keys), a full userdata, a C function or closure of the
// library's, plain values, or nothing with a registry metatable that raises.
// The helpers then find no table and fall back; the stack is left as found.
TEST_F(HostTest, AFieldThatAScriptReplacedIsNoExtensionTable) {
    const char* const replacements[] = {
        "io.stdout", "next(registry)", "registry[lightKey]", "LuaErrorHandler", "print", "42", "'text'", "{}",
        "setmetatable(registry, { __index = function() error('raised') end }) and nil",
    };
    for (const char* replacement : replacements) {
        SCOPED_TRACE(replacement);
        ASSERT_EQ(RunLua(std::string("registry = debug.getregistry()\n"
                                     "for key in pairs(registry) do\n"
                                     "  if type(key) == 'userdata' then lightKey = key end\n"
                                     "end\n"
                                     "registry['" ORVANE_EXTENSIONS_KEY "'] = ") + replacement),
                  "");
        EXPECT_EQ(Qel::GetOrvaneExtensions(host), nullptr);
        EXPECT_FALSE(Qel::SetErrorObserver(host, IgnoreError, nullptr));
        EXPECT_EQ(Qel::GetOrvaneVersion(host), nullptr);
        EXPECT_EQ(Qel::StartDebugServer(host, 0, false), 0);
        Qel::StopDebugServer(host);
        // The plain lua_pcall with LuaErrorHandler still runs the game's code.
        luaL_loadstring(L, "return 'ran'");
        ASSERT_EQ(Qel::ProtectedCall(host, L, 0, 1), 0);
        EXPECT_STREQ(lua_tostring(L, -1), "ran");
        lua_pop(L, 1);
        ASSERT_EQ(RunLua("setmetatable(registry, nil)"), "");
        RebuildHost();
        ASSERT_NE(Qel::GetOrvaneExtensions(host), nullptr);
    }
}

// A game built with an earlier header reads the bare pointer of the legacy
// field; it is the same table.
TEST_F(HostTest, TheLegacyFieldHoldsTheSameTable) {
    lua_getfield(L, LUA_REGISTRYINDEX, ORVANE_LEGACY_EXTENSIONS_KEY);
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), Qel::GetOrvaneExtensions(host));
    lua_pop(L, 1);
}

// The library holds the header's wrapper, built into the caller's module,
// which calls the observer with its data.
TEST_F(HostTest, ErrorObserverIsInstalledAndRemoved) {
    int userData = Qel::kScriptErrorSkip;
    ASSERT_TRUE(Qel::SetErrorObserver(host, AnswerFromUserData, &userData));
    const Qel::ErrorObserverSlot& installed = Qel::GetErrorObserver();
    ASSERT_NE(installed.observer, nullptr);
    const Qel::ScriptError error = {"message", "", L, LUA_ERRRUN, 0};
    EXPECT_EQ(installed.observer(&error, installed.userData), Qel::kScriptErrorSkip);
    ASSERT_TRUE(Qel::SetErrorObserver(host, nullptr, &userData));
    EXPECT_EQ(Qel::GetErrorObserver().observer, nullptr);
    EXPECT_EQ(Qel::GetErrorObserver().userData, nullptr);
}

struct ObservedCall {
    std::vector<int> statuses;
    std::string traceback;
    int action = Qel::kScriptErrorQuiet;
};

int ObserveCall(const Qel::ScriptError* error, void* userData) {
    ObservedCall* observed = static_cast<ObservedCall*>(userData);
    observed->statuses.push_back(error->status);
    observed->traceback = error->traceback;
    return observed->action;
}

void* NoChunk(std::size_t) { return nullptr; }

// The host's protected call: lua_pcall's stack contract, the library's
// handler for raised errors, and the library's report of a memory error that
// Lua raises without the handler (observed once, printed, logged).
TEST_F(HostTest, ProtectedCallGoesThroughTheLibrarysErrorPath) {
    ObservedCall observed;
    ASSERT_TRUE(Qel::SetErrorObserver(host, ObserveCall, &observed));
    lua_pushinteger(L, 7);  // a value below, left alone
    luaL_loadstring(L, "return ..., 'two'");
    lua_pushstring(L, "one");
    ASSERT_EQ(Qel::ProtectedCall(host, L, 1, 2), 0);
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_STREQ(lua_tostring(L, 2), "one");
    EXPECT_STREQ(lua_tostring(L, 3), "two");
    lua_settop(L, 1);
    EXPECT_TRUE(observed.statuses.empty());

    luaL_loadstring(L, "error('raised', 0)");
    EXPECT_EQ(Qel::ProtectedCall(host, L, 0, LUA_MULTRET), LUA_ERRRUN);
    ASSERT_EQ(lua_gettop(L), 2);  // the error value alone replaces the function
    EXPECT_STREQ(lua_tostring(L, 2), "raised");
    EXPECT_EQ(observed.statuses, std::vector<int>{LUA_ERRRUN});
    EXPECT_EQ(observed.traceback.rfind("0(trunk) =[C]\n", 0), 0u) << observed.traceback;  // the handler ran
    lua_settop(L, 1);

    observed.statuses.clear();
    observed.action = Qel::kScriptErrorDefault;
    luaL_loadstring(L, "local t = {} for i = 1, 1e8 do t[i] = {} end");
    Qel::SetChunkSource(NoChunk);
    testing::internal::CaptureStdout();
    const int status = Qel::ProtectedCall(host, L, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    Qel::SetChunkSource(nullptr);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_EQ(out, "not enough memory\n");
    EXPECT_EQ(log.lines, std::vector<std::string>{"not enough memory"});
    EXPECT_EQ(observed.statuses, std::vector<int>{LUA_ERRMEM});
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, 2), "not enough memory");
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    lua_settop(L, 0);
    Qel::SetErrorObserver(host, nullptr, nullptr);
}

}  // namespace
