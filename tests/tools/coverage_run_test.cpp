// The runner's --coverage options, run as a real process: when the
// tracefile is written, what a bad pattern, an unwritable file and a pattern
// that matches nothing do to the output and the exit status, and coverage
// beside the console debugger. What the tracefile holds is tested in
// tests/coverage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::ReadFileBytes;

using CoverageRunTest = OrvaneTest::RunnerFixture;

// The tracefile is written however the run ends, and the status is the run's.
TEST_F(CoverageRunTest, WritesTheTracefileHoweverTheRunEnds) {
    scripts.WriteFile("done.lua", "local x = 1\n");
    scripts.WriteFile("exits.lua", "local x = 1\nos.exit(3)\n");
    scripts.WriteFile("fails.lua", "local x = 1\nerror('boom')\n");
    scripts.WriteFile("quits.lua", "local x = 1\nerror('boom')\n");
    struct Case { std::vector<std::string> arguments; std::string input; int status; };
    const Case cases[] = {
        {{"done.lua"}, "", 0},
        {{"exits.lua"}, "", 3},
        {{"--batch", "fails.lua"}, "", 1},
        {{"quits.lua"}, "quit\n", 0},  // the console's quit ends the process
    };
    for (const Case& c : cases) {
        const std::string& script = c.arguments.back();
        SCOPED_TRACE(script);
        const std::string tracefile = logs.path() + "/" + script + ".info";
        std::vector<std::string> arguments = {"--coverage", tracefile};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = Run(arguments, c.input);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_NE(ReadFileBytes(tracefile).find("SF:" + script + "\n"), std::string::npos);
    }
}

TEST_F(CoverageRunTest, AFileThatCannotBeWrittenIsReportedAndTheStatusStands) {
    scripts.WriteFile("done.lua", "local x = 1\n");
    scripts.WriteFile("fails.lua", "error('boom')\n");
    const std::string tracefile = logs.path() + "/missing/out.info";
    const std::string message =
        "orvane: cannot write coverage file " + tracefile + ": No such file or directory\n";
    for (const auto& [script, status] : {std::pair<std::string, int>{"done.lua", 0}, {"fails.lua", 1}}) {
        SCOPED_TRACE(script);
        const ProcessResult result = Run({"--batch", "--coverage", tracefile, script});
        EXPECT_EQ(result.exitStatus, status);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

TEST_F(CoverageRunTest, PatternsThatAreNotValidOrMisplacedAreUsageErrors) {
    scripts.WriteFile("done.lua", "local x = 1\n");
    const std::string tracefile = logs.path() + "/out.info";
    struct Case { std::vector<std::string> arguments; const char* message; };
    const Case cases[] = {
        {{"--coverage", tracefile, "--coverage-include", "scripts/[ab", "done.lua"},
         "orvane: coverage pattern 'scripts/[ab' is not valid: '[' without a closing ']'\nusage: "},
        {{"--coverage", tracefile, "--coverage-exclude", "", "done.lua"},
         "orvane: coverage pattern '' is not valid: it is empty\nusage: "},
        {{"--coverage-include", "*.lua", "done.lua"},
         "orvane: --coverage-include, --coverage-exclude and --coverage-strings need --coverage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileBytes(tracefile), "");
    }
}

TEST_F(CoverageRunTest, APatternThatMatchesNothingIsAWarning) {
    scripts.WriteFile("done.lua", "local x = 1\n");
    const std::string tracefile = logs.path() + "/out.info";
    const ProcessResult result =
        Run({"--coverage", tracefile, "--coverage-include", "src/**", "--coverage-include", "done.lua", "done.lua"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "Coverage: the include pattern 'src/**' matched no chunk\n");
    EXPECT_NE(ReadFileBytes(tracefile).find("SF:done.lua\n"), std::string::npos);
}

// A console session of steps, a breakpoint in a coroutine and continues:
// the same stops with coverage as without, and the same counts as a run
// the console never stopped.
TEST_F(CoverageRunTest, TheConsoleStopsAsWithoutCoverageAndCoverageLosesNoCount) {
    scripts.WriteFile("stepped.lua",
                      "local function f(x)\n"
                      "  return x + 1\n"
                      "end\n"
                      "local co = coroutine.wrap(function()\n"
                      "  for i = 1, 3 do coroutine.yield(f(i)) end\n"
                      "end)\n"
                      "adb()\n"
                      "local s = 0\n"
                      "for i = 1, 3 do\n"
                      "  s = s + co()\n"
                      "end\n"
                      "print(s)\n");
    const std::string commands = "n\nn\ni\ni\nbreak @stepped.lua:2\nc\nbt\nc\nc\n";
    const std::string stepped = logs.path() + "/stepped.info";
    const std::string unstopped = logs.path() + "/unstopped.info";
    const ProcessResult plain = Run({"stepped.lua"}, commands);
    const ProcessResult counted = Run({"--coverage", stepped, "stepped.lua"}, commands);
    EXPECT_EQ(counted.out, plain.out);
    EXPECT_EQ(counted.err, plain.err);
    EXPECT_NE(plain.out.find("#0  f @stepped.lua:2\n#1  (trunk) @stepped.lua:5\n"), std::string::npos)
        << plain.out;  // the breakpoint stopped inside the coroutine
    Run({"--coverage", unstopped, "stepped.lua"});  // no input: adb() returns at once
    EXPECT_EQ(ReadFileBytes(stepped), ReadFileBytes(unstopped));
    EXPECT_NE(ReadFileBytes(stepped).find("DA:2,3\n"), std::string::npos);
}

}  // namespace
