/*
 * Checks the text written about a Lua state: one line with the values on the stack, then a line
 * per active call level. The value test calls the stream writer directly, while the trace tests
 * register a native function that runs the level writer from inside Lua code and keeps the result
 * in a shared string for the test to compare. The last test goes through the host's own dump.
 */
#include "report/stack_report.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
}

#include "support/host_fixture.h"

namespace {

using StackReportTest = OrvaneTest::HostTest;

TEST_F(StackReportTest, ValuesLineWritesEachValueWithItsSeparator) {
    struct Case { const char* chunk; std::string line; };
    // Numbers are written with six significant digits, so 1/3 gives 0.333333 and 1e20 gives 1e+20.
    // Text stops at a zero byte, and with no values the line end alone remains.
    const Case cases[] = {
        {"return", "\n"},
        {"return true, 3, 'abc'", "true ; 3 ; abc ; \n"},
        {"return 3.1415926, 1/3, 1e20, false", "3.14159 ; 0.333333 ; 1e+20 ; false ; \n"},
        {"return 'a\\0b'", "a ; \n"},
        {"return {}, print, nil, coroutine.create(function() end)", "table ; function ; nil ; thread ; \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        ASSERT_EQ(luaL_loadstring(L, c.chunk), 0);
        ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
        const int top = lua_gettop(L);
        std::ostringstream stream;
        Qel::WriteStackValues(L, stream);
        EXPECT_EQ(stream.str(), c.line);
        EXPECT_EQ(lua_gettop(L), top);
        lua_settop(L, 0);
    }
}

// Writes the traceback of the running Lua code into `trace` from a native
// function, as the error handler does.
std::string trace;
int CaptureTrace(lua_State* L) {
    std::ostringstream stream;
    // Level 0 is this native function itself, so a trace starts with capture; the loop ends at the
    // first level for which the writer returns false.
    for (int level = 0; Qel::WriteTraceLevel(L, level, stream); ++level) {
    }
    trace = stream.str();
    return 0;
}

TEST_F(StackReportTest, TraceLinesNameEachLevelAndItsSource) {
    lua_register(L, "capture", CaptureTrace);
    const std::string file = logDirectory.WriteFile("t.lua",
        "function OnTimer()\n"
        "  capture()\n"
        "end\n"
        "OnTimer()\n");
    ASSERT_EQ(RunLua("dofile('" + file + "')"), "");
    EXPECT_EQ(trace, "0capture =[C]\n"
                     "1OnTimer @" + file + ":2\n"
                     "2(trunk) @" + file + ":4\n"
                     "3dofile =[C]\n"
                     "4(trunk) dofile('" + file + "')\n");
}

TEST_F(StackReportTest, AStringChunkIsItsWholeTextWithoutALine) {
    lua_register(L, "capture", CaptureTrace);
    ASSERT_EQ(RunLua("local function f()\n  capture()\nend\nf()"), "");
    EXPECT_EQ(trace, "0capture =[C]\n"
                     "1f local function f()\n  capture()\nend\nf()\n"
                     "2(trunk) local function f()\n  capture()\nend\nf()\n");
}

// The level that lua_getstack reports for a call lost to a tail call has an
// empty name: no name, like every unnamed level.
TEST_F(StackReportTest, ATailCallLevelIsUnnamed) {
    lua_register(L, "capture", CaptureTrace);
    ASSERT_EQ(RunLua("local function leaf() capture() end\n"
                     "local function wrap() return leaf() end\n"
                     "wrap()"),
              "");
    const std::string chunk =
        "local function leaf() capture() end\nlocal function wrap() return leaf() end\nwrap()";
    // Level 1 is leaf, entered by a tail call and so without a name; level 2 stands for wrap,
    // whose frame leaf took over; level 3 is the main chunk.
    EXPECT_EQ(trace, "0capture =[C]\n"
                     "1(trunk) " + chunk + "\n"
                     "2(trunk) =(tail call)\n"
                     "3(trunk) " + chunk + "\n");
}

TEST_F(StackReportTest, ReportResetsAFailedStreamAndHasNoLevelsBetweenCalls) {
    std::stringstream stream;
    stream << "before ";
    stream.setstate(std::ios::failbit);
    lua_pushnumber(L, 1.5);
    std::ostringstream ignored;
    ignored.setstate(std::ios::badbit);
    Qel::WriteStackValues(L, ignored);  // a failed stream takes nothing
    EXPECT_EQ(ignored.str(), "");
    // No Lua code is running, so the dump has the values line and no levels. The failbit must be
    // cleared, and the text already in the stream stays.
    host->DumpStack(&stream);
    lua_pop(L, 1);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.str(), "before 1.5 ; \n");
}

}  // namespace
