// Following execution into other threads, in process: the thread the
// debugger acts on stays alive while it is the debugger's, even when the
// script drops it.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "transcript.h"

namespace {

using ThreadFollowingTest = DebuggerTest::TranscriptTest;

// outer stops, makes inner (which yields at once), and dies while a step
// over is armed; the script drops outer and collects it, then resumes inner,
// whose return from yield asks whether outer has ended (nothing is allocated
// in between). The weak reference shows whether outer was collected: the
// Lua runtime is a system library that the sanitizer does not instrument,
// so its reads of a freed thread go unseen even with the pool poisoned.
const char* const kOuterDiesWhileStepping =
    "local function innerBody()\n"                               // 1
    "  coroutine.yield()\n"                                      // 2
    "  print('inner again')\n"                                   // 3
    "end\n"                                                      // 4
    "local inner\n"                                              // 5
    "local outer = coroutine.create(function()\n"                // 6
    "  adb()\n"                                                  // 7
    "  inner = coroutine.create(innerBody)\n"                    // 8
    "  coroutine.resume(inner)\n"                                // 9
    "  error('outer ends')\n"                                    // 10
    "end)\n"                                                     // 11
    "coroutine.resume(outer)\n"                                  // 12
    "local weak = setmetatable({outer}, {__mode = 'v'})\n"       // 13
    "outer = nil\n"                                              // 14
    "collectgarbage()\n"                                         // 15
    "coroutine.resume(inner)\n"                                  // 16
    "anchored = weak[1] ~= nil\n";                               // 17

// After continue the debugged thread stays outer, which dies and is
// dropped; inner's return from yield then asks the engine nothing of it.
TEST_F(ThreadFollowingTest, TheDebuggedThreadIsKeptAliveWhileItIsTheDebuggers) {
    const std::string chunk =
        std::string("assert(loadstring([==[") + kOuterDiesWhileStepping + "]==], '@co.lua'))()";
    EXPECT_EQ(RunWithInput(chunk, {"n", "n", "c"}), "");
    EXPECT_EQ(out,
              "#0  (trunk) @co.lua:8\nSource not available.\n"
              "#0  (trunk) @co.lua:9\nSource not available.\n"
              "#0  (trunk) @co.lua:10\nSource not available.\n"
              "inner again\n");
    EXPECT_EQ(Eval("anchored"), "true");
    EXPECT_EQ(err, "(adb) (adb) (adb) ");
}

// A step over the line where outer fails goes on in its resumer.
TEST_F(ThreadFollowingTest, AStepOverTheFailureOfACoroutineGoesOnInItsResumer) {
    const std::string chunk =
        std::string("assert(loadstring([==[") + kOuterDiesWhileStepping + "]==], '@co.lua'))()";
    EXPECT_EQ(RunWithInput(chunk, {"n", "n", "n", "c"}), "");
    EXPECT_EQ(out,
              "#0  (trunk) @co.lua:8\nSource not available.\n"
              "#0  (trunk) @co.lua:9\nSource not available.\n"
              "#0  (trunk) @co.lua:10\nSource not available.\n"
              "#0  (trunk) @co.lua:13\nSource not available.\n"
              "inner again\n");
    EXPECT_EQ(err, "(adb) (adb) (adb) (adb) ");
}

// A thread the host made and resumes from C, before any breakpoint existed
// and without a hook: continue reaches it all the same.
TEST_F(ThreadFollowingTest, ABreakpointStopsInAThreadTheHostResumesFromC) {
    lua_State* thread = lua_newthread(L);
    const int threadRef = luaL_ref(L, LUA_REGISTRYINDEX);
    const char* const body = "local a = 1\nlocal b = 2\n";
    ASSERT_EQ(luaL_loadbuffer(thread, body, std::strlen(body), "@hostco.lua"), 0);
    EXPECT_EQ(RunWithInput("assert(loadstring('adb()\\nlocal x = 1', '@main.lua'))()",
                           {"break @hostco.lua:2", "c", "bt", "c"}),
              "");
    EXPECT_EQ(lua_resume(thread, 0), 0);
    EXPECT_EQ(out,
              "#0  (trunk) @main.lua:2\nSource not available.\n"
              "#0  (trunk) @hostco.lua:2\nSource not available.\n"
              "#0  (trunk) @hostco.lua:2\n");
    EXPECT_EQ(linesRead, 4);
    luaL_unref(L, LUA_REGISTRYINDEX, threadRef);
}

}  // namespace
