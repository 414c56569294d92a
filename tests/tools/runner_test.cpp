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

TEST_F(RunnerTest, LogLinesGoToStandardErrorAndTheLogFile) {
    // A search path that could not stand in a Lua string is refused with a log line.
    const std::string line = "luaL_loadstring Failed: package.path= package.path .. \";a\"b\"\n";
    const ProcessResult result = Run({"-p", "a\"b", "-e", "x = 1"});
    EXPECT_EQ(result.err, line);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(OrvaneTest::ReadFileBytes(logs.path() + "/Orvane.log"), line);
}

TEST_F(RunnerTest, CreatesAMissingLogDirectory) {
    const std::string nested = logs.path() + "/a/b";
    const ProcessResult result =
        RunProcess(BuiltProgram("orvane"), {"--log-dir", nested, "-p", "a\"b", "-e", "x = 1"}, "", scripts.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(OrvaneTest::ReadFileBytes(nested + "/Orvane.log").find("luaL_loadstring Failed: "), std::string::npos);
}

TEST_F(RunnerTest, PrintsMemoryUseOnRequest) {
    const ProcessResult result = Run({"--memory", "-e", "t = {}"});
    ASSERT_EQ(result.out.rfind("memory: ", 0), 0u) << result.out;
    EXPECT_GT(std::stol(result.out.substr(8)), 0);
}

// A snapshot at the end of the run, and one a script takes at a level
// boundary; a file that cannot be written is reported and the run still ends.
TEST_F(RunnerTest, WritesHeapSnapshotsAtTheEndAndWhenAScriptAsks) {
    scripts.WriteFile("leak.lua",
                      "Kept = {}\n"
                      "for i = 1, 10 do Kept[i] = {} end\n"
                      "print(require('orvane.heap').snapshot('level1.heapsnapshot') > 0)\n");
    ProcessResult result = Run({"--heap-track", "--heap-snapshot", "end.heapsnapshot", "leak.lua"});
    EXPECT_EQ(result.out, "true\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* name : {"level1.heapsnapshot", "end.heapsnapshot"}) {
        SCOPED_TRACE(name);
        const std::string file = OrvaneTest::ReadFileBytes(scripts.path() + "/" + name);
        EXPECT_EQ(file.rfind("{\"snapshot\":{\"meta\":", 0), 0u);
        EXPECT_NE(file.find("\"leak.lua:2\""), std::string::npos) << "the sites are in the file";
    }
    result = Run({"--heap-snapshot", "missing/x.heapsnapshot", "-e", "print('ran')"});
    EXPECT_EQ(result.out, "ran\n");
    EXPECT_EQ(result.err, "orvane: heap snapshot: cannot open missing/x.heapsnapshot: No such file or directory\n");
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(RunnerTest, UsageErrorsAndHelp) {
    struct Case { std::vector<std::string> arguments; int status; const char* stream; const char* text; };
    const Case cases[] = {
        {{"--help"}, 0, "out", "usage: orvane [options] [SCRIPT [ARGS...]]\n"},
        {{}, 2, "err", "orvane: nothing to run"},
        {{"--bogus"}, 2, "err", "orvane: unknown option --bogus"},
        {{"-e"}, 2, "err", "orvane: option -e needs a value"},
        {{"-l"}, 2, "err", "orvane: option -l needs a value"},
        {{"-iv"}, 2, "err", "orvane: unknown option -iv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ProcessResult result = RunProcess(BuiltProgram("orvane"), c.arguments, "", scripts.path());
        EXPECT_EQ(result.exitStatus, c.status);
        const std::string& stream = std::string(c.stream) == "out" ? result.out : result.err;
        EXPECT_EQ(stream.rfind(c.text, 0), 0u) << stream;
    }
}

// Every chunk of the runner runs through the extension table's protected
// call; a script that replaces the table's registry field must not make the
// next chunk jump through its value.
TEST_F(RunnerTest, AScriptThatReplacesTheExtensionFieldDoesNotStopTheRun) {
    const ProcessResult result = Run({"--batch", "-e", "debug.getregistry()['Orvane.Extensions'] = io.stdout",
                                      "-e", "debug.getregistry()['Orvane.ExtensionTable'] = io.stdout",
                                      "-e", "print('after')"});
    EXPECT_EQ(result.out, "after\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
