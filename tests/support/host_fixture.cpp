#include "support/host_fixture.h"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/log_name.h"

namespace OrvaneTest {

namespace {

// A script error in debug mode opens the console debugger on standard
// input; in a test it must find the end of its input at once rather than
// wait for a person at a terminal.
void GiveConsolesNoInput() {
#if defined(_WIN32)
    static const bool redirected = std::freopen("NUL", "r", stdin) != nullptr;
#else
    static const bool redirected = std::freopen("/dev/null", "r", stdin) != nullptr;
#endif
    (void)redirected;
}

}  // namespace

void HostTest::SetUp() {
    GiveConsolesNoInput();
    previousLogName = Qel::CLogName::GetSingletonPtr()->GetLogName();
    Qel::CLogName::GetSingletonPtr()->SetLogName(logDirectory.path());
    host = GetOrvaneSingleton();
    ASSERT_NE(host, nullptr);
    L = host->GetLuaState();
    ASSERT_NE(L, nullptr);
}

void HostTest::TearDown() {
    // Every operation leaves the stack as it found it.
    if (host != nullptr) {
        EXPECT_EQ(lua_gettop(L), 0);
    }
    ReleaseOrvaneSingleton();
    Qel::CLogName::GetSingletonPtr()->SetLogName(previousLogName);
}

void HostTest::RebuildHost() {
    ReleaseOrvaneSingleton();
    host = GetOrvaneSingleton();
    L = host != nullptr ? host->GetLuaState() : nullptr;
}

std::string HostTest::RunLua(const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        error = message != nullptr ? message : "(non-string error)";
    }
    lua_settop(L, top);
    return error;
}

std::string HostTest::Eval(const std::string& expression) {
    const int top = lua_gettop(L);
    std::string text;
    const std::string chunk = "return tostring(" + expression + ")";
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        text = std::string("error: ") + (message != nullptr ? message : "?");
    } else {
        text = lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return text;
}

}  // namespace OrvaneTest
