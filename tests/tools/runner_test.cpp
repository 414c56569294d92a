// The orvane runner, run as a real process.
#include <gtest/gtest.h>

#include "runner_fixture.h"

namespace {

using OrvaneTest::BuiltProgram;
using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;

using RunnerTest = OrvaneTest::RunnerFixture;

TEST_F(RunnerTest, RunsChunksInOrderAndThenTheScript) {
    scripts.WriteFile("main.lua", "print('script', step) step = step + 1");
    const ProcessResult result = Run({"-e", "step = 1 print('chunk', step)", "-e", "step = step + 1", "main.lua"});
    EXPECT_EQ(result.out, "chunk\t1\nscript\t2\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerTest, ExtendsTheSearchPathInOrder) {
    scripts.WriteFile("lib/util.lua", "return { name = 'util' }");
    const ProcessResult result =
        Run({"-p", "first/?.lua", "-p", "lib/?.lua", "-e", "print(require('util').name) print(package.path:match(';first/%?%.lua;lib/%?%.lua$') ~= nil)"});
    EXPECT_EQ(result.out, "util\ntrue\n");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerTest, ReportsALoadFailureWithAnExitStatus) {
    scripts.WriteFile("broken.lua", "x = = 1");
    struct Case { const char* script; const char* expectedError; };
    const Case cases[] = {
        {"missing.lua", "orvane: cannot run missing.lua: cannot open the file\n"},
        {"broken.lua", "orvane: cannot run broken.lua: syntax error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessResult result = Run({c.script});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find(c.expectedError), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(RunnerTest, LogLinesGoToStandardErrorAndTheLogFile) {
    const ProcessResult result = Run({"-e", "x = = 1"});
    // The specified line, then Lua's own message.
    const std::string lines = "luaL_loadstring Failed: x = = 1\n"
                              "[string \"x = = 1\"]:1: unexpected symbol near '='\n";
    EXPECT_EQ(result.err, lines);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(OrvaneTest::ReadFileBytes(logs.path() + "/Orvane.log"), lines);
}

TEST_F(RunnerTest, CreatesAMissingLogDirectory) {
    const std::string nested = logs.path() + "/a/b";
    const ProcessResult result =
        RunProcess(BuiltProgram("orvane"), {"--log-dir", nested, "-e", "x = = 1"}, "", scripts.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(OrvaneTest::ReadFileBytes(nested + "/Orvane.log").rfind("luaL_loadstring Failed: x = = 1\n", 0), 0u);
}

TEST_F(RunnerTest, PrintsMemoryUseOnRequest) {
    const ProcessResult result = Run({"--memory", "-e", "t = {}"});
    ASSERT_EQ(result.out.rfind("memory: ", 0), 0u) << result.out;
    EXPECT_GT(std::stol(result.out.substr(8)), 0);
}

TEST_F(RunnerTest, UsageErrorsAndHelp) {
    struct Case { std::vector<std::string> arguments; int status; const char* stream; const char* text; };
    const Case cases[] = {
        {{"--help"}, 0, "out", "usage: orvane [options] [SCRIPT]"},
        {{}, 2, "err", "orvane: nothing to run"},
        {{"--bogus"}, 2, "err", "orvane: unknown option --bogus"},
        {{"-e"}, 2, "err", "orvane: option -e needs a value"},
        {{"a.lua", "b.lua"}, 2, "err", "orvane: only one SCRIPT may be given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ProcessResult result = RunProcess(BuiltProgram("orvane"), c.arguments, "", scripts.path());
        EXPECT_EQ(result.exitStatus, c.status);
        const std::string& stream = std::string(c.stream) == "out" ? result.out : result.err;
        EXPECT_EQ(stream.rfind(c.text, 0), 0u) << stream;
    }
}

}  // namespace
