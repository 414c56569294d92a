// The debugger object's life: replacement by adb() and debug-mode errors,
// what survives a stop, and replacement while a console is running.
#include "debugger/debugger.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "host/orvane.h"
#include "session.h"
#include "support/host_fixture.h"

namespace {

using DebuggerTest::Prompts;
using Qel::CLuaDebugger;

using DebuggerObjectTest = OrvaneTest::HostTest;

TEST_F(DebuggerObjectTest, EachCreateReplacesTheObjectAndItsBreakpoints) {
    Qel::COrvane* orvane = static_cast<Qel::COrvane*>(host);
    EXPECT_EQ(orvane->GetDebugger(), nullptr);
    CLuaDebugger* first = orvane->CreateDebugger(L);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(orvane->GetDebugger(), first);
    EXPECT_EQ(first->GetLuaState(), L);
    EXPECT_EQ(first->GetDepth(), -1);
    EXPECT_EQ(first->GetTargetDepth(), -1);
    first->BreakPoints().Add("@a.lua", 3);
    lua_State* thread = lua_newthread(L);
    CLuaDebugger* second = orvane->CreateDebugger(thread);
    EXPECT_EQ(orvane->GetDebugger(), second);
    EXPECT_EQ(second->GetLuaState(), thread);
    EXPECT_FALSE(second->HasBreakPoints());
    lua_pop(L, 1);
    // TearDown releases the host with a debugger object in place.
}

TEST_F(DebuggerObjectTest, NoObjectIsMadeForAForeignState) {
    lua_State* foreign = luaL_newstate();
    EXPECT_EQ(LuaDebugBreak(foreign), 0);
    lua_close(foreign);
    EXPECT_EQ(static_cast<Qel::COrvane*>(host)->GetDebugger(), nullptr);
}

using DebuggerSessionTest = DebuggerTest::ConsoleSessionTest;

TEST_F(DebuggerSessionTest, BreakpointsSurviveStepStopsButNotAnotherAdb) {
    const char* script =
        "adb()\n"         // 1
        "local a = 1\n"   // 2
        "adb()\n"         // 3
        "local b = 2\n";  // 4
    ExpectSession({"adb twice", script, "break 4\nbps\nn\nbps\nc\nbps\nc\n",
                   "#0  (trunk) @main.lua:2\n2  >>\tlocal a = 1\n"
                   "1\t@main.lua:4\n"
                   "#0  (trunk) @main.lua:3\n3  >>\tadb()\n"
                   "1\t@main.lua:4\n"
                   "#0  (trunk) @main.lua:4\n4  >>\tlocal b = 2\n",  // a fresh object, no "B"
                   Prompts(7)});
}

TEST_F(DebuggerSessionTest, ADebugModeErrorReplacesTheObjectToo) {
    const char* script =
        "adb()\n"                                    // 1
        "local ok = pcall(error, 'ignored')\n"       // 2
        "error('boom')\n";                           // 3
    // pcall without a handler does not reach LuaErrorHandler; the error on
    // line 3 does, and its console has no breakpoints.
    ExpectSession({"error after adb", script, "break 3\nc\nbps\nc\nbps\nc\n",
                   "#0  (trunk) @main.lua:2\n2  >>\tlocal ok = pcall(error, 'ignored')\n"
                   "#0  (trunk) @main.lua:3\n3 B>>\terror('boom')\n"
                   "1\t@main.lua:3\n"
                   "main.lua:3: boom\n#0  (trunk) =[C]\nSource not available.\n",
                   Prompts(6), 1});  // the runner's status after a script error
}

// adb() in Lua code that a console runs replaces the object whose console
// is still running: that console goes on with its own object, which is
// freed only when the console returns (the sanitizer build checks the
// memory side).
const char* const kStoppedByAdb =
    "local t = {7}\n"      // 1
    "adb()\n"              // 2
    "local x = 1\n"        // 3
    "print('x', x)\n"      // 4
    "local y = 2\n"        // 5
    "print('y', y)\n";     // 6

const char* const kFailing =
    "local t = {7}\n"
    "error('boom')\n";

const char* const kNestedAdb =
    "adb()\n"
    "nested = 'yes'\n"
    "print('nested ran')\n";

TEST_F(DebuggerSessionTest, AdbInsideCodeThatTheConsoleRunsLeavesThatConsoleWorking) {
    scripts.WriteFile("nested.lua", kNestedAdb);
    const std::string at3 = "#0  (trunk) @main.lua:3\n3  >>\tlocal x = 1\n";
    // After its console continues, the new object's step out stops at the
    // first line run at the depth where adb() was called or above it: the
    // stopped thread takes the new object's mask when the old stop ends
    // (the step was armed while the hook was off, its depth unseen). The
    // old object's continue arms nothing, with or without breakpoints.
    const std::string at4 = "#0  (trunk) @main.lua:4\n4  >>\tprint('x', x)\n";
    const std::string atError = "main.lua:2: boom\n#0  (trunk) =[C]\nSource not available.\n";
    const std::string errorBacktrace = "#0  (trunk) =[C]\n#1  error =[C]\n#2  (trunk) @main.lua:2\n";
    ExpectSessions({
        // Inside a hook stop Lua delivers no hook events, so nothing stops
        // inside the evaluation or the loaded file.
        {"print adb() at a hook stop", kStoppedByAdb, "p adb()\nbt\np t.1\nc\nbt\nc\n",
         at3 + "\n" + "#0  (trunk) @main.lua:3\n" + "7\n" + at4 + "#0  (trunk) @main.lua:4\n" +
             "x\t1\ny\t2\n",
         Prompts(6)},
        {"load of a file calling adb() at a hook stop", kStoppedByAdb,
         "load nested.lua\nbt\np nested\nc\nc\n",
         at3 + "nested ran\n" + "#0  (trunk) @main.lua:3\n" + "yes\n" + at4 + "x\t1\ny\t2\n",
         Prompts(5)},
        {"print adb() at a hook stop with a breakpoint: the old breakpoint is gone",
         kStoppedByAdb, "break 5\np adb()\nc\nc\n",
         at3 + "\n" + at4 + "x\t1\ny\t2\n", Prompts(4)},
        // At an error the console runs outside any hook: the loaded file
        // stops in a console of its own, and the first console then goes on.
        {"load of a file calling adb() at an error", kFailing,
         "load nested.lua\nbt\nc\nbt\nc\n",
         atError + "#0  (trunk) @nested.lua:2\n2  >>\tnested = 'yes'\n" +
             "#0  (trunk) @nested.lua:2\n#1  (trunk) =[C]\n#2  error =[C]\n#3  (trunk) @main.lua:2\n" +
             "nested ran\n" + errorBacktrace,
         Prompts(5), 1},
        {"print adb() at an error; the next evaluation stops", kFailing,
         "p adb()\nbt\np 1\nbt\nc\nbt\nc\n",
         atError + "\n" + errorBacktrace + "#0  (trunk) print(1)\nSource not available.\n" +
             "#0  (trunk) print(1)\n#1  (trunk) =[C]\n#2  error =[C]\n#3  (trunk) @main.lua:2\n" +
             "1\n" + errorBacktrace,
         Prompts(7), 1},
    });
}

// The engine without the console: a stop handler of another front end sees
// every stop with its reason, and arms the next step or continue itself.
class StopHandlerTest : public OrvaneTest::HostTest {
protected:
    struct Stop {
        Qel::StopReason reason;
        int line;
    };

    void TearDown() override {
        Qel::SetStopHandler(nullptr, nullptr);
        HostTest::TearDown();
    }

    static bool Record(CLuaDebugger& debugger, Qel::StopReason reason, void* context) {
        StopHandlerTest* test = static_cast<StopHandlerTest*>(context);
        lua_Debug record;
        lua_getstack(debugger.GetLuaState(), 0, &record);
        lua_getinfo(debugger.GetLuaState(), "l", &record);
        test->stops.push_back({reason, record.currentline});
        if (test->stops.size() == 1) {
            debugger.BreakPoints().Add("=engine", 2);
            debugger.StepOver();
        } else {
            debugger.Continue();
        }
        return true;
    }

    std::vector<Stop> stops;
};

TEST_F(StopHandlerTest, SeesEveryStopWithItsReason) {
    Qel::SetStopHandler(Record, this);
    const char* script =
        "local function f(x)\n"  // 1
        "  local y = x + 1\n"    // 2
        "  return y\n"           // 3
        "end\n"                  // 4
        "adb()\n"                // 5
        "local a = 1\n"          // 6
        "local b = f(a)\n"       // 7
        "local c = f(b)\n"       // 8
        "done = c\n";            // 9
    lua_pushstring(L, script);
    lua_setglobal(L, "script");
    EXPECT_EQ(RunLua("assert(loadstring(script, '=engine'))()"), "");
    EXPECT_EQ(Eval("done"), "3");
    host->DoString("error('boom')");
    const std::vector<std::pair<Qel::StopReason, int>> expected = {
        {Qel::StopReason::kBreakIn, 6},     {Qel::StopReason::kStep, 7},
        {Qel::StopReason::kBreakPoint, 2},  {Qel::StopReason::kBreakPoint, 2},
        {Qel::StopReason::kError, -1},      // level 0 is the error handler
    };
    ASSERT_EQ(stops.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stops[i].reason, expected[i].first);
        EXPECT_EQ(stops[i].line, expected[i].second);
    }
    lua_pushnil(L);
    lua_setglobal(L, "script");
}

}  // namespace
