// The runner's frame loop, run as a real process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;

using FrameLoopTest = OrvaneTest::RunnerFixture;

// Prints "fire N" at each firing and ends itself after `last` firings.
const char* const kCountingTick =
    "local n = 0\n"
    "local id\n"
    "id = RegisterLuaTick(function()\n"
    "  n = n + 1\n"
    "  print('fire', n)\n"
    "  if n == last then UnRegisterLuaTick(id) end\n"
    "end, 100)\n";

// The script ends its own tick at the third firing, which leaves none registered and so ends the
// loop without a limit option. Both clocks must give the same output.
TEST_F(FrameLoopTest, FramesRunUntilNoTickIsRegistered) {
    scripts.WriteFile("ticks.lua", kCountingTick);
    for (bool simulatedTime : {true, false}) {
        SCOPED_TRACE(simulatedTime ? "simulated time" : "real time");
        std::vector<std::string> arguments = {"-e", "last = 3", "ticks.lua"};
        if (simulatedTime) arguments.insert(arguments.begin(), "--fast");
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.out, "fire\t1\nfire\t2\nfire\t3\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(FrameLoopTest, FramesAndSecondsLimitTheLoop) {
    scripts.WriteFile("ticks.lua", kCountingTick);  // last is nil: never ends itself
    struct Case { std::vector<std::string> options; int firings; };
    // The tick is due every 100 ms, and whichever limit is reached first ends the loop: 0.25 s
    // allows firings at 100 and 200 ms, long before 1000 frames. At 2 fps three frames cover 1500
    // ms, short of 1600, so a fourth runs and gives the fourth firing.
    const Case cases[] = {
        {{"--frames", "30"}, 5},               // 30 frames at 60 fps: 500 ms
        {{"--for", "1"}, 10},
        {{"--for", "0.25", "--frames", "1000"}, 2},
        {{"--fps", "10", "--frames", "3"}, 3},  // 100 ms frames
        {{"--fps", "2", "--for", "1.6"}, 4},    // 500 ms frames: one firing each
        {{"--frames", "0"}, 0},
        {{"--for", "100000000000000000000", "--frames", "30"}, 5},  // longer than the clock can count: no limit
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        // Built before --fast goes in front, so the trace names the case's own first option and
        // value.
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        arguments.insert(arguments.begin(), "--fast");
        arguments.push_back("ticks.lua");
        const ProcessResult result = Run(arguments);
        std::string expected;
        // Zero firings leave the expected text empty, so --frames 0 must print nothing.
        for (int n = 1; n <= c.firings; ++n) expected += "fire\t" + std::to_string(n) + "\n";
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.exitStatus, 0);
    }
}

// Without --batch a script error enters the console debugger; with no input to read there, the run
// goes on and the tick must still be registered.
TEST_F(FrameLoopTest, AnErrorInATickInDebugModeLetsTheTickFireAgain) {
    scripts.WriteFile("failing.lua",
                      "local n = 0\n"
                      "local id\n"
                      "id = RegisterLuaTick(function()\n"
                      "  n = n + 1\n"
                      "  print('fire', n)\n"
                      "  if n == 1 then error('tick failed') end\n"
                      "  if n == 3 then UnRegisterLuaTick(id) end\n"
                      "end, 50)\n");
    const ProcessResult result = Run({"--fast", "failing.lua"}, "");  // standard input closed
    const std::string::size_type error = result.out.find("failing.lua:6: tick failed\n");
    ASSERT_NE(error, std::string::npos) << result.out;
    // Searching backwards from the error and landing at 0 proves that the output starts with the
    // first firing and that it was not repeated before the error.
    EXPECT_EQ(result.out.rfind("fire\t1\n", error), 0u) << result.out;
    // Each search starts where the last one matched, so the order is checked as well as the
    // presence: error, second firing, third firing.
    const std::string::size_type second = result.out.find("fire\t2\n", error);
    EXPECT_NE(second, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fire\t3\n", second), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("fire\t4"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitStatus, 1);  // the run had a script error
}

TEST_F(FrameLoopTest, BadFrameOptionsAreUsageErrors) {
    struct Case { std::vector<std::string> arguments; const char* error; };
    // 0 and 1001 lie just outside the accepted frame rates. 1.2.3 must be refused whole, not read
    // as 1.2, and an empty file name counts as missing.
    const Case cases[] = {
        {{"--fps", "0"}, "orvane: --fps needs a whole number from 1 to 1000\n"},
        {{"--fps", "1001"}, "orvane: --fps needs a whole number from 1 to 1000\n"},
        {{"--fps", "sixty"}, "orvane: --fps needs a whole number from 1 to 1000\n"},
        {{"--frames", "-1"}, "orvane: --frames needs a whole number of frames\n"},
        {{"--for", "-2"}, "orvane: --for needs a number of seconds\n"},
        {{"--for", "1.2.3"}, "orvane: --for needs a number of seconds\n"},
        {{"--frames"}, "orvane: option --frames needs a value\n"},
        {{"--coverage", ""}, "orvane: --coverage needs a FILE\n"},
        {{"--heap-snapshot", ""}, "orvane: --heap-snapshot needs a FILE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> arguments = c.arguments;
        // The chunk goes in front so that --frames stays the last argument and truly has no value
        // after it.
        arguments.insert(arguments.begin(), {"-e", "x = 1"});
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.exitStatus, 2);
        // Only the start is compared, as more text may follow the message.
        EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
