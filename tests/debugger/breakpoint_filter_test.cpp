// The per-call breakpoint precheck, driven by a minimal front end: a hook
// that installs the masks the filter gives and records every line event.
// Every breakpoint must still be reached (through calls, returns, errors,
// coroutines, tail calls, and a breakpoint set while its function runs),
// and no line outside the functions that hold breakpoints is watched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "debugger/breakpoint_filter.h"

namespace {

using Qel::CBreakPointFilter;
using Qel::CBreakPointSet;

// Breakpoints on lines 3 and 9; plain() on line 1 holds none.
const char* const kLibrary =
    "function plain(n) local s = 0 for i = 1, n do s = s + i end return s end\n"  // 1
    "function watched(x)\n"                                                       // 2
    "  local y = x + 1\n"                                                         // 3
    "  if x == 2 then error('boom') end\n"                                        // 4
    "  return y\n"                                                                // 5
    "end\n"                                                                       // 6
    "function watchedYield()\n"                                                   // 7
    "  coroutine.yield(1)\n"                                                      // 8
    "  local z = 2\n"                                                             // 9
    "  return z\n"                                                                // 10
    "end\n";                                                                      // 11

const char* const kDriver =
    "local function caller() plain(3) local v = watched(1) plain(3) return v end\n"
    "caller()\n"
    "pcall(watched, 2)\n"  // raises inside the watched function
    "plain(5)\n"
    "watched(3)\n"
    "local co = coroutine.create(function() plain(2) coroutine.yield(watched(4)) return watched(5) end)\n"
    "coroutine.resume(co)\n"
    "coroutine.resume(co)\n"
    "local function tail() return watched(6) end\n"
    "tail()\n"
    "local resumeYielded = coroutine.wrap(watchedYield)\n"
    "resumeYielded()\n"
    "plain(1)\n"
    "resumeYielded()\n"
    "plain(7)\n";

struct Recorder {
    CBreakPointFilter filter;
    CBreakPointSet breakPoints;
    std::vector<std::string> lines;  // "source:line" of every line event
};
Recorder* recorder = nullptr;

void RecordingHook(lua_State* L, lua_Debug* ar) {
    switch (ar->event) {
        case LUA_HOOKCALL:
            lua_sethook(L, RecordingHook, recorder->filter.MaskAfterCall(L), 0);
            break;
        case LUA_HOOKRET:
            lua_sethook(L, RecordingHook, recorder->filter.MaskAfterReturn(L), 0);
            break;
        case LUA_HOOKLINE:
            lua_getinfo(L, "S", ar);
            recorder->lines.push_back(std::string(ar->source) + ":" + std::to_string(ar->currentline));
            break;
        default:
            break;
    }
}

class BreakPointFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        recorder = &state;
        ASSERT_EQ(0, luaL_loadbuffer(L, kLibrary, std::strlen(kLibrary), "@scripts/lib.lua"));
        ASSERT_EQ(0, lua_pcall(L, 0, 0, 0));
        ASSERT_TRUE(state.filter.Open(L, "test.BreakPointFilter"));
    }
    void TearDown() override {
        state.filter.Close();
        lua_close(L);
        recorder = nullptr;
    }

    void Watch() {
        state.filter.Watch(&state.breakPoints);
        lua_sethook(L, RecordingHook, state.filter.MaskFor(L), 0);
    }

    std::string Run(const char* chunk) {
        if (luaL_loadbuffer(L, chunk, std::strlen(chunk), "@driver.lua") != 0 ||
            lua_pcall(L, 0, 0, 0) != 0) {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return std::string();
    }

    lua_State* L = nullptr;
    Recorder state;
};

TEST_F(BreakPointFilterTest, TheCallRecordsCanBeReadOnThisTarget) {
    EXPECT_TRUE(Qel::CanReadRunningFunctions(L));
}

// checkRecords(): asks the question afresh, at the caller's depth.
int CheckRecords(lua_State* L) {
    Qel::PretendRunningFunctionsUnreadable(false);
    lua_pushboolean(L, Qel::CanReadRunningFunctions(L));
    return 1;
}

// The check runs a few calls deep; at some depth of a fresh thread its last
// record is the last of the thread's record array, which is as valid.
TEST_F(BreakPointFilterTest, TheCheckAgreesAtEveryDepth) {
    lua_register(L, "checkRecords", CheckRecords);
    const char* const nest =
        "local function nest(n) if n == 0 then return checkRecords() end local r = nest(n - 1) return r end\n"
        "return nest(...)\n";
    for (int depth = 0; depth < 12; ++depth) {
        SCOPED_TRACE(depth);
        lua_State* thread = lua_newthread(L);
        ASSERT_EQ(0, luaL_loadbuffer(thread, nest, std::strlen(nest), "=nest"));
        lua_pushinteger(thread, depth);
        ASSERT_EQ(0, lua_resume(thread, 1));
        EXPECT_TRUE(lua_toboolean(thread, -1));
        lua_pop(L, 1);
    }
}

// probe(name) stores answers[name]: whether its caller may stop, and
// (always false) whether probe itself, a native function, may.
int Probe(lua_State* L) {
    const bool callerMayStop = recorder->filter.MayStopIn(L, 1);
    const bool probeMayStop = recorder->filter.MayStopIn(L, 0);
    lua_getglobal(L, "answers");
    lua_pushvalue(L, 1);
    lua_pushboolean(L, callerMayStop && !probeMayStop);
    lua_settable(L, -3);
    lua_pop(L, 1);
    return 0;
}

// A function may stop where one of its own instructions lies on a
// breakpoint line of its file: the span of a function that encloses the
// line, a main chunk's included, is not enough.
TEST_F(BreakPointFilterTest, AnswersPerFunctionFromTheLinesOfItsInstructions) {
    const char* const probed =
        "function outside() local r = probe('outside') return r end\n"  // 1
        "function spanning()\n"                                         // 2
        "  local r = probe('spanning')\n"                               // 3
        "  return r\n"                                                  // 4
        "end\n"                                                         // 5
        "function enclosing()\n"                                        // 6
        "  local function inner()\n"                                    // 7
        "    return 1\n"                                                // 8
        "  end\n"                                                       // 9
        "  local r = probe('enclosing')\n"                              // 10
        "  return r\n"                                                  // 11
        "end\n"                                                         // 12
        "probe('main chunk')\n"                                         // 13
        "outside()\n"                                                   // 14
        "spanning()\n"                                                  // 15
        "enclosing()\n";                                                // 16
    const char* const other = "local r = probe('other file')\n";
    lua_register(L, "probe", Probe);
    const char* const names[] = {"outside", "spanning", "enclosing", "main chunk", "other file"};
    struct Case {
        const char* name;
        const char* file;
        unsigned int line;
        bool mayStop[5];  // in the order of names
    } const cases[] = {
        {"in a function", "@scripts/probe.lua", 4, {false, true, false, false, false}},
        // case and slashes aside, the same file
        {"in another spelling", "@SCRIPTS\\probe.lua", 4, {false, true, false, false, false}},
        {"in a nested function", "@scripts/probe.lua", 8, {false, false, false, false, false}},
        {"in the main chunk", "@scripts/probe.lua", 14, {false, false, false, true, false}},
        {"past the end", "@scripts/probe.lua", 100, {false, false, false, false, false}},
        {"in another file", "@scripts/other.lua", 1, {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lua_newtable(L);
        lua_setglobal(L, "answers");
        CBreakPointSet breakPoints;
        breakPoints.Add(c.file, c.line);
        state.filter.Watch(&breakPoints);
        ASSERT_EQ(0, luaL_loadbuffer(L, probed, std::strlen(probed), "@scripts/probe.lua"));
        ASSERT_EQ(0, lua_pcall(L, 0, 0, 0));
        ASSERT_EQ(0, luaL_loadbuffer(L, other, std::strlen(other), "@scripts/other.lua"));
        ASSERT_EQ(0, lua_pcall(L, 0, 0, 0));
        lua_getglobal(L, "answers");
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(names[i]);
            lua_getfield(L, -1, names[i]);
            ASSERT_TRUE(lua_isboolean(L, -1));
            EXPECT_EQ(c.mayStop[i], lua_toboolean(L, -1) != 0);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        state.filter.Watch(nullptr);
    }
}

TEST_F(BreakPointFilterTest, EveryBreakpointIsReachedAndNothingElseIsWatched) {
    state.breakPoints.Add("@scripts/lib.lua", 3);
    state.breakPoints.Add("@scripts/lib.lua", 9);
    Watch();
    EXPECT_EQ("", Run(kDriver));

    int hits3 = 0;
    int hits9 = 0;
    for (const std::string& line : state.lines) {
        SCOPED_TRACE(line);
        // Only the lines of watched() (2 to 6) and watchedYield() (7 to 11).
        const std::size_t colon = line.rfind(':');
        ASSERT_EQ("@scripts/lib.lua", line.substr(0, colon));
        const int number = std::stoi(line.substr(colon + 1));
        EXPECT_GE(number, 2);
        EXPECT_LE(number, 11);
        hits3 += number == 3;
        hits9 += number == 9;
    }
    EXPECT_EQ(6, hits3);  // watched(1) to watched(6)
    EXPECT_EQ(1, hits9);  // after the resume into the yielded function
}

// What a front end does when breakpoints change while a script runs: the
// mask comes from the whole stack, so a running function is watched at once.
int AddBreakPointWhileRunning(lua_State* L) {
    recorder->breakPoints.Add("@scripts/loop.lua", 4);
    recorder->filter.Watch(&recorder->breakPoints);
    lua_sethook(L, RecordingHook, recorder->filter.MaskFor(L), 0);
    return 0;
}

TEST_F(BreakPointFilterTest, ABreakpointSetWhileItsFunctionRunsIsReached) {
    const char* const loop =
        "function spin(n)\n"                      // 1
        "  for i = 1, n do\n"                     // 2
        "    if i == 2 then addBreakpoint() end\n"  // 3
        "    local k = i\n"                       // 4
        "  end\n"                                 // 5
        "end\n";                                  // 6
    ASSERT_EQ(0, luaL_loadbuffer(L, loop, std::strlen(loop), "@scripts/loop.lua"));
    ASSERT_EQ(0, lua_pcall(L, 0, 0, 0));
    lua_register(L, "addBreakpoint", AddBreakPointWhileRunning);
    Watch();  // no breakpoints yet: calls only
    EXPECT_EQ(CBreakPointFilter::kCallsMask, lua_gethookmask(L));
    EXPECT_EQ("", Run("spin(4)\nplain(2)\n"));

    int hits = 0;
    for (const std::string& line : state.lines) hits += line == "@scripts/loop.lua:4";
    EXPECT_EQ(3, hits);  // i = 2, 3 and 4
    EXPECT_EQ(CBreakPointFilter::kCallsMask, lua_gethookmask(L));  // spin returned
}

TEST_F(BreakPointFilterTest, ManyBreakpointsInOneFileAreAskedOfTheSet) {
    for (unsigned int line = 20; line < 60; ++line) state.breakPoints.Add("@scripts/lib.lua", line);
    state.breakPoints.Add("@scripts/lib.lua", 9);
    Watch();
    EXPECT_EQ("", Run(kDriver));
    int hits9 = 0;
    for (const std::string& line : state.lines) {
        EXPECT_NE("@scripts/lib.lua:3", line);  // watched() holds none now
        hits9 += line == "@scripts/lib.lua:9";
    }
    EXPECT_EQ(1, hits9);
}

}  // namespace
