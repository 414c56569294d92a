// Breakpoints as the client sets them, played in process: hit conditions,
// a failed request that leaves a file's breakpoints as they were, log
// points and conditions that do not compile, "#!" files and chunks made
// from strings.
#include "session_fixture.h"

namespace {

using OrvaneTest::Json;

class BreakPointsTest : public OrvaneTest::DebugSessionTest {
protected:
    // The value of the local i in the top frame of the stop.
    std::string LocalAtStop(const char* name) {
        const Json frames = Stopped("breakpoint");
        if (frames.empty()) return "no stop";
        return ScopeVariables(frames[0]["id"], "Locals").at(name)["value"];
    }

    std::vector<std::string> Outputs(const char* category) {
        std::vector<std::string> texts;
        for (const Json& message : Messages()) {
            if (message.value("event", "") == "output" && message["body"]["category"] == category)
                texts.push_back(message["body"]["output"]);
        }
        return texts;
    }
};

const char* const kLoop =
    "local sum = 0\n"          // 1
    "for i = 1, 6 do\n"        // 2
    "  sum = sum + i\n"        // 3
    "end\n"                    // 4
    "total = sum\n";           // 5

// "%2" stops at every second hit.
TEST_F(BreakPointsTest, AModuloHitConditionStopsAtEveryNthHit) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {{{"line", 3}, {"hitCondition", "%2"}}}}});
    StartScript("loop.lua");
    for (const char* expected : {"2", "4", "6"}) {
        EXPECT_EQ(LocalAtStop("i"), expected);
        Request("continue", {{"threadId", 1}});
    }
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Eval("total"), "21");
}

// A request that fails on its second breakpoint leaves the file's log
// point a log point: nothing stops.
TEST_F(BreakPointsTest, AFailedSetBreakpointsChangesNothing) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {{{"line", 3}, {"logMessage", "at {i}"}}}}});
    const Json failed = SetBreakPoints("loop.lua", {{{"line", 3}}, {{"line", "x"}}});
    EXPECT_FALSE(failed["success"].get<bool>());
    StartScript("loop.lua");
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Outputs("console"), (std::vector<std::string>{"at 1\n", "at 2\n", "at 3\n", "at 4\n", "at 5\n", "at 6\n"}));
}

// A log point or condition that does not compile says Lua's message and
// changes nothing in the frame; the condition stops, to show it.
TEST_F(BreakPointsTest, ExpressionsOfBreakpointsThatDoNotCompileChangeNothing) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {{{"line", 3}, {"logMessage", "{sum +}"}}, {{"line", 5}, {"condition", "sum +"}}}}});
    StartScript("loop.lua");
    EXPECT_EQ(LocalAtStop("sum"), "21");
    Request("continue", {{"threadId", 1}});
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Eval("total"), "21");
    const std::vector<std::string> logged = Outputs("console");
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_NE(logged[0].find("(evaluate):1:"), std::string::npos) << logged[0];
    EXPECT_NE(logged[6].find("Breakpoint condition sum + failed: (evaluate):1:"), std::string::npos) << logged[6];
}

// A script whose first line is "#!" takes breakpoints on its lines.
TEST_F(BreakPointsTest, AHashBangFileTakesBreakpoints) {
    WriteScript("tool.lua", std::string("#!/usr/bin/env orvane\n") + kLoop);
    Configure();
    const Json set = SetBreakPoints("tool.lua", {4});
    ASSERT_TRUE(set["body"]["breakpoints"][0]["verified"].get<bool>()) << set.dump();
    StartScript("tool.lua");
    EXPECT_EQ(LocalAtStop("i"), "1");
    SetBreakPoints("tool.lua", Json::array());
    Request("continue", {{"threadId", 1}});
    ASSERT_TRUE(WaitForScript());
}

// A chunk made from a string is shown by reference; a breakpoint set
// through that reference stops it the next time it runs.
TEST_F(BreakPointsTest, AStringChunkTakesBreakpointsThroughItsSourceReference) {
    WriteScript("main.lua",
                "chunk = loadstring('local n = ...\\nreturn n * 2\\n')\n"
                "chunk(1)\n"
                "result = chunk(21)\n");
    Configure({}, {{"stopOnEntry", true}});
    StartScript("main.lua");
    Json frames = Stopped("entry");
    for (int step = 0; step < 4 && !frames[0]["source"].contains("sourceReference"); ++step) {
        Request("stepIn", {{"threadId", 1}});
        frames = Stopped("step");  // on into chunk(1)
    }
    ASSERT_TRUE(frames[0]["source"].contains("sourceReference")) << frames.dump();
    const Json source = frames[0]["source"];
    EXPECT_EQ(Request("source", {{"source", source}})["body"]["content"], "local n = ...\nreturn n * 2\n");
    const Json set = Request("setBreakpoints", {{"source", source}, {"breakpoints", {{{"line", 2}}, {{"line", 3}}}}});
    EXPECT_EQ(set["body"]["breakpoints"][0]["verified"], true);
    EXPECT_EQ(set["body"]["breakpoints"][1]["verified"], false);
    Request("continue", {{"threadId", 1}});
    EXPECT_EQ(LocalAtStop("n"), "1");
    Request("continue", {{"threadId", 1}});
    EXPECT_EQ(LocalAtStop("n"), "21");
    Request("continue", {{"threadId", 1}});
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Eval("result"), "42");
}

}  // namespace
