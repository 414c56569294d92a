// The orvane runner, run as a real process.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner_fixture.h"
#include "support/zip_writer.h"

namespace {

using OrvaneTest::BuiltProgram;
using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;
using OrvaneTest::ScopedEnvironment;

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

// Names are UTF-8 throughout: on Windows the runner reads its wide command
// line, as the ANSI code page cannot hold these names, and reads script files
// by UTF-8 names. Each run names one thing in Chinese.
TEST_F(RunnerTest, NamesOnTheCommandLineMayBeAnyUnicode) {
    scripts.WriteFile("模块.lua", "print('模块', ...)");
    // The zip writer takes names in the ANSI code page: renamed in UTF-8.
    ASSERT_TRUE(OrvaneTest::WriteZip(scripts.path() + "/package.zip", {{"main.lua", "print('包', ...)"}}));
    std::filesystem::rename(std::filesystem::u8path(scripts.path() + "/package.zip"),
                            std::filesystem::u8path(scripts.path() + "/包.zip"));
    const std::string logDirectory = logs.path() + "/日志";
    struct Case { std::vector<std::string> arguments; const char* out; };
    const Case cases[] = {
        {{"模块.lua", "参数"}, "模块\t参数\n"},
        {{"--plain", "-e", "dofile('模块.lua')"}, "模块\n"},
        {{"--pack", "包.zip", "main.lua", "参数"}, "包\t参数\n"},
        {{"--log-dir", logDirectory, "-p", "a\"b", "-e", "x = 1"}, ""},  // a log line for Orvane.log
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = RunProcess(BuiltProgram("orvane"), c.arguments, "", scripts.path());
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_NE(OrvaneTest::ReadFileBytes(logDirectory + "/Orvane.log").find("luaL_loadstring Failed: "),
              std::string::npos);

    // Report mode writes its dump into that directory and hands the name on.
    const ProcessResult report =
        RunProcess(BuiltProgram("orvane"), {"--report", "--log-dir", logDirectory, "-e", "error('崩溃')"}, "",
                   scripts.path());
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_NE(report.out.find("ErrorReport: log directory " + logDirectory + "\n"), std::string::npos) << report.out;
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(logDirectory))) {
        if (entry.path().filename().u8string().rfind("LuaDump", 0) != 0) continue;
        ++dumps;
        EXPECT_EQ(OrvaneTest::ReadFileBytes(entry.path().u8string()).rfind("(command line):1: 崩溃", 0), 0u);
    }
    EXPECT_EQ(dumps, 1);
}

// A script that runs the runner again from arg, as test tools do, passes
// batch mode on through ORVANE_BATCH: the child prints its error as lua does
// instead of opening the console.
TEST_F(RunnerTest, BatchModeReachesTheRunnersAScriptStarts) {
    scripts.WriteFile("child.lua", "error('child failed')");
    scripts.WriteFile("parent.lua",
                      "local first = 0 while arg[first - 1] do first = first - 1 end\n"
                      "io.stdout:flush()\n"
                      "os.execute(arg[first] .. ' child.lua')\n"
                      "print('parent done')\n");
    const std::string childError =
        "orvane: child.lua:1: child failed\nstack traceback:\n\t[C]: in function 'error'\n"
        "\tchild.lua:1: in main chunk\n\t[C]: ?\n";
    struct Case { std::vector<std::string> arguments; const char* variable; bool childInBatch; };
    const Case cases[] = {
        {{"--batch", "parent.lua"}, nullptr, true},
        {{"parent.lua"}, "1", true},
        {{"parent.lua"}, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.variable != nullptr ? c.variable : ""));
        ScopedEnvironment variable("ORVANE_BATCH", c.variable);
        const ProcessResult result = Run(c.arguments);
        if (c.childInBatch) {
            EXPECT_EQ(result.out, "parent done\n");
            EXPECT_EQ(result.err, childError);
        } else {
            // Debug mode: the child's console found no input and returned.
            EXPECT_NE(result.out.find("child.lua:1: child failed\n"), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find("stack traceback"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.exitStatus, 0);
    }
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
