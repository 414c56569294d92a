// The print command: where it finds a value, its history, its stack
// discipline, and Lua errors (running out of memory) inside it, which end
// the command and not the console.
#include "debugger/print_expression.h"

#include <gtest/gtest.h>

#include <string>

#include "debugger/debugger.h"
#include "frames_script.h"
#include "session.h"
#include "support/host_fixture.h"
#include "transcript.h"

namespace {

using DebuggerTest::kInShow;
using DebuggerTest::kScopes;
using DebuggerTest::Prompts;

using InspectionTest = DebuggerTest::ConsoleSessionTest;

TEST_F(InspectionTest, PrintLooksAtLocalsThenUpvaluesThenGlobalsThenEvaluates) {
    struct Case { const char* expression; const char* printed; };
    const Case cases[] = {
        {"shared", "local shared\n"},   // the parameter hides the global
        {"up", "upvalue\n"},
        {"g", "global g\n"},
        {"dup", "first\n"},             // the first of two locals with one name
        {"t.2", "20\n"},                // a segment with a digit is a number key
        {"t.x2", "x2 key\n"},
        {"t.nested.deep", "deep\n"},
        {"t.", "nil\n"},                // the empty last segment is the key ""
        {"1+2", "3\n"},                 // no such variable: print(1+2)
        {"missing.field", ""},          // evaluation fails: nothing
        {"t.nested.deep.x.y", ""},      // DebugPrint fails: nothing
        {"copy", "upvalue\n"},
    };
    for (const Case& c : cases) {
        ExpectSession({c.expression, kScopes, std::string("p ") + c.expression + "\nc\n",
                       kInShow + c.printed, Prompts(2)});
    }
}

TEST_F(InspectionTest, PrintRemembersTheLastExpression) {
    ExpectSessions({
        {"nothing printed yet", kScopes, "p\nprint\nc\n",
         kInShow + "The history is empty.\nThe history is empty.\n", Prompts(3)},
        {"the last expression again, also after one that printed nothing", kScopes,
         "p t.2\np\np missing.x\nprint\np g\np\nc\n",
         kInShow + "20\n20\nglobal g\nglobal g\n", Prompts(7)},
    });
}

TEST_F(InspectionTest, TwoHundredPrintsInOneStop) {
    std::string input;
    std::string printed;
    for (int i = 0; i < 200; ++i) {
        input += i % 2 == 0 ? "p t.nested.deep\n" : "p shared\n";
        printed += i % 2 == 0 ? "deep\n" : "local shared\n";
    }
    ExpectSession({"200 prints", kScopes, input + "bt\nc\n",
                   kInShow + printed + "#0  show @main.lua:10\n#1  (trunk) @main.lua:12\n",
                   Prompts(202)});
}

TEST_F(InspectionTest, PrintSurvivesGlobalsThatRaiseOnUnknownNames) {
    const char* script =
        "local x = 5\n"
        "known = 'k' setmetatable(_G, {__index = function(_, name) error('undeclared ' .. name) end})\n"
        "adb()\n"
        "print('after', x)\n";
    ExpectSession({"strict globals", script, "p nothing\np x\np nothing.deeper\np known\nc\n",
                   "#0  (trunk) @main.lua:4\n4  >>\tprint('after', x)\n5\nk\nafter\t5\n",
                   Prompts(5)});
}

// In-process: print at a level that is gone, and the Lua stack after many
// prints, read from inside a native function at a Lua frame.
class PrintInProcessTest : public OrvaneTest::HostTest {
protected:
    static int Probe(lua_State* state) {
        Qel::CLuaDebugger debugger(state);
        const int top = lua_gettop(state);
        for (int i = 0; i < 200; ++i) {
            debugger.PrintExpression("t.2", 1);
            debugger.PrintExpression("nothing.here", 1);
            debugger.PrintExpression(i % 2 ? "1+1" : "t", 1);
        }
        stackGrew = lua_gettop(state) != top;
        debugger.PrintExpression("gone", 50);
        debugger.PrintExpression(nullptr, 50);
        return 0;
    }
    static bool stackGrew;
};

bool PrintInProcessTest::stackGrew = true;

TEST_F(PrintInProcessTest, LeavesTheStackAsItWas) {
    lua_pushcfunction(L, Probe);
    lua_setglobal(L, "probe");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunLua("local t = {1, 2} probe()"), "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stackGrew);
    const std::string gone = "Invalid stack number!\nInvalid stack number!\n";
    ASSERT_GE(out.size(), gone.size());
    EXPECT_EQ(out.substr(out.size() - gone.size()), gone);
    EXPECT_EQ(out.rfind("2\ntable: ", 0), 0u);  // t.2, then t
}

using PrintUnderMemoryPressureTest = DebuggerTest::TranscriptTest;

// The console runs inside the hook: a Lua error raised from its own frames
// would skip its C++ objects and end the console in the middle.
TEST_F(PrintUnderMemoryPressureTest, AFailedAllocationEndsOnlyTheCommand) {
    const char* chunk =
        "local t = {x = {y = 'deep'}} adb()\n"
        "local u = t\n"
        "finished = true";
    for (const char* command : {"p t.x.y", "p print", "p 1+1", "p nothing.here"}) {
        SCOPED_TRACE(command);
        ExpectCommandSurvivesFailingAllocations(chunk, {command, "bt", "c"}, 0);
    }
}

}  // namespace
