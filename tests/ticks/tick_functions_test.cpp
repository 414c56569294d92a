/*
 * Checks the Lua functions that register and unregister ticks, and the number conversions beneath
 * them, mostly against a live host. Host tests run a chunk through RunLua, where an empty result
 * means success and other text is the error, then look at a tick from several sides: the Lua
 * registry, registeredTicks and the tick manager's count have to agree. Fire moves time on by
 * hand, so a firing falls on an exact millisecond. No tick passes from one host test to the next,
 * as the fixture expects none at the start and drops leftovers at the end.
 */
#include "ticks/tick_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "tick_fixture.h"

namespace {

using Qel::registeredTicks;

class TickFunctionsTest : public OrvaneTest::TickTest {
protected:
    // Values of the registry that are functions: a leaked slot adds one.
    int RegisteredFunctionCount() {
        // Functions are counted instead of entries because a slot released with luaL_unref stays
        // in the registry holding a number, so the entry total need not fall back after an
        // unregister.
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
            if (lua_type(L, -1) == LUA_TFUNCTION) ++count;
            // Only the value is popped: lua_next needs the key left on top to find the next entry.
            lua_pop(L, 1);
        }
        return count;
    }
};

TEST_F(TickFunctionsTest, TheGlobalsAreInstalled) {
    EXPECT_EQ(Eval("type(RegisterLuaTick) .. type(RegisterLuaTickEx) .. type(UnRegisterLuaTick)"),
              "functionfunctionfunction");
}

TEST_F(TickFunctionsTest, ATickIsRecordedUnderItsRegistryIdAndTakenDownByUnRegister) {
    const int functionsBefore = RegisteredFunctionCount();
    ASSERT_EQ(RunLua("f = function() end id = RegisterLuaTick(f, 10)"), "");
    const int id = EvalInt("id");
    EXPECT_EQ(Eval("debug.getregistry()[id] == f"), "true");
    // Has to be fatal, since the lines below read through this pointer. It is not used again once
    // the tick is unregistered.
    ASSERT_NE(registeredTicks.Find(id), nullptr);
    const Qel::CLuaTick* tick = registeredTicks.Find(id);
    EXPECT_EQ(tick->funcRef, id);
    EXPECT_STREQ(tick->GetTickName(), "");
    EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 1u);

    ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
    EXPECT_TRUE(registeredTicks.IsEmpty());
    EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
    // The function's slot must be released too, or the registry would keep the function reachable
    // after its tick is gone.
    EXPECT_EQ(RegisteredFunctionCount(), functionsBefore);
}

// The fraction is dropped toward zero first, then the low 32 bits are kept: -2.9 becomes -2, which
// is 4294967294 unsigned, and 2^32 + 7 becomes 7.
TEST_F(TickFunctionsTest, TheIntervalIsTheNumberTruncatedToItsLow32Bits) {
    struct Case { const char* interval; unsigned int milliseconds; };
    const Case cases[] = {
        {"2.9", 2}, {"'50'", 50}, {"-1", 4294967295u}, {"-2.9", 4294967294u},
        {"0", 0},   {"2^32 + 7", 7}, {"'0x10'", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        // The interval is pasted in as Lua source, so '50' and '0x10' arrive as strings and 2^32 +
        // 7 is worked out by Lua.
        ASSERT_EQ(RunLua(std::string("calls = 0 id = RegisterLuaTick(function() calls = calls + 1 end, ") +
                         c.interval + ")"),
                  "");
        // An interval of 0 has no millisecond before it: 0 - 1 would wrap to 4294967295. For 50,
        // Fire(49) must leave the tick waiting and one more millisecond fires it.
        if (c.milliseconds > 0) {
            Fire(c.milliseconds - 1);
            EXPECT_EQ(Eval("calls"), "0");
        }
        Fire(1);
        EXPECT_EQ(Eval("calls"), "1");
        ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
    }
}

TEST(TickConversionTest, NumbersOutsideTheIntegerRangesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    unsigned int interval = 99;
    // 2^63 is the first double above the signed 64-bit range. Casting it, a NaN or an infinity to
    // a 64-bit integer is undefined in C++, so such numbers have to be refused before a cast.
    for (double refused : {nan, infinity, -infinity, 9223372036854775808.0, -1e19}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(Qel::ToTickInterval(refused, interval));
    }
    // The lowest 64-bit value, -2^63, is still in range, and its low 32 bits are all zero.
    ASSERT_TRUE(Qel::ToTickInterval(-9223372036854775808.0, interval));
    EXPECT_EQ(interval, 0u);
    ASSERT_TRUE(Qel::ToTickInterval(9223372036854774784.0, interval));  // 2^63 - 1024
    EXPECT_EQ(interval, 4294966272u);

    int id = 0;
    for (double refused : {nan, 2147483648.0, -2147483649.0, infinity}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(Qel::ToTickId(refused, id));
    }
    struct Case { double number; int id; };
    // The range applies to the truncated number: 2147483647.5 lies above the largest int yet is
    // accepted as 2147483647. The lowest int is written as a subtraction because 2147483648 does
    // not fit an int before the minus applies.
    for (const Case c : {Case{3.9, 3}, Case{-3.9, -3}, Case{2147483647.5, 2147483647},
                         Case{-2147483648.9, -2147483647 - 1}}) {
        SCOPED_TRACE(c.number);
        ASSERT_TRUE(Qel::ToTickId(c.number, id));
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(TickFunctionsTest, OnlyTheLastArgumentsCount) {
    // Arguments are counted from the end, two for RegisterLuaTick and three for RegisterLuaTickEx,
    // so the leading 'extra' and {} are skipped.
    ASSERT_EQ(RunLua("calls = 0 f = function() calls = calls + 1 end "
                     "id = RegisterLuaTick('extra', f, 100) "
                     "idEx = RegisterLuaTickEx({}, f, 100, 'named')"),
              "");
    EXPECT_EQ(Eval("debug.getregistry()[id] == f and debug.getregistry()[idEx] == f"), "true");
    EXPECT_STREQ(registeredTicks.Find(EvalInt("idEx"))->GetTickName(), "named");
    Fire(99);
    EXPECT_EQ(Eval("calls"), "0");
    Fire(1);
    EXPECT_EQ(Eval("calls"), "2");
    ASSERT_EQ(RunLua("UnRegisterLuaTick('extra', id) UnRegisterLuaTick(idEx)"), "");
    EXPECT_TRUE(registeredTicks.IsEmpty());
}

TEST_F(TickFunctionsTest, TheExNameIsTheTextOfAStringOrNumberUpToAZeroByte) {
    struct Case { const char* name; const char* stored; };
    // The doubled backslash leaves the escape to Lua, which builds a five-byte string; read as a C
    // string, the name stops after ab.
    const Case cases[] = {{"'plain'", "plain"}, {"12.5", "12.5"}, {"7", "7"}, {"'ab\\0cd'", "ab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunLua(std::string("id = RegisterLuaTickEx(function() end, 10, ") + c.name + ")"), "");
        EXPECT_STREQ(registeredTicks.Find(EvalInt("id"))->GetTickName(), c.stored);
        ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
    }
}

TEST_F(TickFunctionsTest, UnRegisterTruncatesTheIdAndTakesItAsAString) {
    // With an id of 5 these give 5.9, '5' and '5.5', and each must take down tick 5.
    for (const char* idExpression : {"id + 0.9", "tostring(id)", "tostring(id) .. '.5'"}) {
        SCOPED_TRACE(idExpression);
        ASSERT_EQ(RunLua("id = RegisterLuaTick(function() end, 10)"), "");
        ASSERT_EQ(RunLua(std::string("UnRegisterLuaTick(") + idExpression + ")"), "");
        EXPECT_TRUE(registeredTicks.IsEmpty());
    }
}

TEST_F(TickFunctionsTest, AFreedIdMayComeBackForTheNextTick) {
    ASSERT_EQ(RunLua("first = RegisterLuaTick(function() firstRan = true end, 10) "
                     "UnRegisterLuaTick(first) "
                     "second = RegisterLuaTick(function() secondRan = true end, 10)"),
              "");
    // An id is unique only while its tick is registered, so a script that keeps an old one may be
    // naming a later tick.
    EXPECT_EQ(Eval("first == second"), "true");
    Fire(10);
    EXPECT_EQ(Eval("tostring(firstRan) .. ' ' .. tostring(secondRan)"), "nil true");
}

TEST_F(TickFunctionsTest, TicksMayBeRegisteredAndUnregisteredFromACoroutine) {
    // A coroutine has its own lua_State but shares the registry of its VM, so it counts as the
    // host's. The tick fires while the coroutine is suspended at the yield, and the second co()
    // resumes it to unregister.
    ASSERT_EQ(RunLua("calls = 0 co = coroutine.wrap(function()"
                     "  id = RegisterLuaTick(function() calls = calls + 1 end, 10)"
                     "  coroutine.yield()"
                     "  UnRegisterLuaTick(id) end) co()"),
              "");
    Fire(10);
    EXPECT_EQ(Eval("calls"), "1");
    ASSERT_EQ(RunLua("co()"), "");
    EXPECT_TRUE(registeredTicks.IsEmpty());
}

// Ticks fire in the host's VM: a state of another VM (a game's own, calling
// the exported functions) is refused before anything is stored, so that no
// tick is left to be dropped at its first firing.
TEST_F(TickFunctionsTest, AnotherLuaStateCannotRegisterTicks) {
    lua_State* other = luaL_newstate();
    ASSERT_NE(other, nullptr);
    // The chunks pass print as the function, so the libraries must be open; otherwise it would be
    // nil and not a valid argument.
    luaL_openlibs(other);
    lua_register(other, "RegisterLuaTick", RegisterLuaTick);
    lua_register(other, "RegisterLuaTickEx", RegisterLuaTickEx);
    struct Case { const char* chunk; const char* function; };
    const Case cases[] = {{"RegisterLuaTick(print, 10)", "RegisterLuaTick"},
                          {"RegisterLuaTickEx(print, 10, 'other')", "RegisterLuaTickEx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        ASSERT_EQ(luaL_loadstring(other, c.chunk), 0);
        ASSERT_NE(lua_pcall(other, 0, 0, 0), 0);
        EXPECT_EQ(std::string(lua_tostring(other, -1)),
                  std::string("[string \"") + c.chunk + "\"]:1: " + c.function +
                      ": not a Lua state of the host (ticks run in the host's Lua state only)");
        lua_pop(other, 1);
        EXPECT_TRUE(registeredTicks.IsEmpty());
        EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
    }
    lua_close(other);
    // Ten milliseconds is the interval both chunks asked for, so a tick stored despite the error
    // would come due here.
    EXPECT_EQ(Fire(10), 0u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TickFunctionsTest, ScriptMistakesRaiseArgumentErrorsAndChangeNothing) {
    ASSERT_EQ(RunLua("f = function() end kept = RegisterLuaTick(f, 10) "
                     "gone = RegisterLuaTick(f, 10) UnRegisterLuaTick(gone)"),
              "");
    const std::string gone = Eval("gone");
    const int functionsBefore = RegisteredFunctionCount();
    struct Case { std::string chunk; std::string error; };
    // Argument numbers show the counting from the end: in (f, 10, nil) the last two are 10 and
    // nil, so #2 is where the function was expected. A number passes as a name, so (f, 'n', 10)
    // fails on its interval instead.
    const Case cases[] = {
        {"RegisterLuaTick('f', 100)", "#1 to 'RegisterLuaTick' (function expected, got string)"},
        {"RegisterLuaTick()", "#1 to 'RegisterLuaTick' (function expected, got no value)"},
        {"RegisterLuaTick(f)", "#2 to 'RegisterLuaTick' (number expected, got no value)"},
        {"RegisterLuaTick(f, 'soon')", "#2 to 'RegisterLuaTick' (number expected, got string)"},
        {"RegisterLuaTick(f, 10, nil)", "#2 to 'RegisterLuaTick' (function expected, got number)"},
        {"RegisterLuaTick(1, f, {})", "#3 to 'RegisterLuaTick' (number expected, got table)"},
        {"RegisterLuaTick(f, 0/0)", "#2 to 'RegisterLuaTick' (interval out of range)"},
        {"RegisterLuaTick(f, -math.huge)", "#2 to 'RegisterLuaTick' (interval out of range)"},
        {"RegisterLuaTickEx(f, 10)", "#3 to 'RegisterLuaTickEx' (string expected, got no value)"},
        {"RegisterLuaTickEx(f, 10, {})", "#3 to 'RegisterLuaTickEx' (string expected, got table)"},
        {"RegisterLuaTickEx(f, true, 'n')", "#2 to 'RegisterLuaTickEx' (number expected, got boolean)"},
        {"RegisterLuaTickEx(f, 'n', 10)", "#2 to 'RegisterLuaTickEx' (number expected, got string)"},
        {"RegisterLuaTickEx(nil, 10, 'n')", "#1 to 'RegisterLuaTickEx' (function expected, got nil)"},
        {"UnRegisterLuaTick()", "#1 to 'UnRegisterLuaTick' (number expected, got no value)"},
        {"UnRegisterLuaTick(kept, 'x')", "#2 to 'UnRegisterLuaTick' (number expected, got string)"},
        {"UnRegisterLuaTick(99999)", "#1 to 'UnRegisterLuaTick' (no tick registered with id 99999)"},
        {"UnRegisterLuaTick(gone)", "#1 to 'UnRegisterLuaTick' (no tick registered with id " + gone + ")"},
        {"UnRegisterLuaTick(-kept)", "#1 to 'UnRegisterLuaTick' (no tick registered with id -" + Eval("kept") + ")"},
        {"UnRegisterLuaTick(1e100)", "#1 to 'UnRegisterLuaTick' (no tick registered with id 1e+100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        const std::string expected = "[string \"" + c.chunk + "\"]:1: bad argument " + c.error;
        EXPECT_EQ(RunLua(c.chunk), expected);
        EXPECT_EQ(registeredTicks.Count(), 1u);
        EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 1u);
        // Catches a function stored in the registry before a later argument was refused.
        EXPECT_EQ(RegisteredFunctionCount(), functionsBefore);
    }
    // The one tick is still the working one.
    ASSERT_EQ(RunLua("UnRegisterLuaTick(kept)"), "");
}

}  // namespace
