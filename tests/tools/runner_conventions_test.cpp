// The runner's lua conventions, run as a real process: SCRIPT's arguments,
// "-" and "--", -l, -v, -i, LUA_INIT, the exit status and --batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneVersion.h"
#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::ScopedEnvironment;

using RunnerConventionsTest = OrvaneTest::RunnerFixture;

// Prints ..., then arg from its first negative index to its last.
const char* const kArgumentsScript =
    "print('...', select('#', ...), ...)\n"
    "local first = 0\n"
    "while arg[first - 1] do first = first - 1 end\n"
    "for i = first, #arg do print(i, arg[i]) end\n";

TEST_F(RunnerConventionsTest, ScriptArgumentsReachArgAndTheMainChunk) {
    scripts.WriteFile("t.lua", kArgumentsScript);
    const std::string runner = OrvaneTest::BuiltProgram("orvane");
    struct Case { std::vector<std::string> arguments; std::string input; std::string out; };
    const Case cases[] = {
        {{"t.lua", "a", "b"}, "",
         "...\t2\ta\tb\n-3\t" + runner + "\n-2\t--log-dir\n-1\t" + logs.path() + "\n0\tt.lua\n1\ta\n2\tb\n"},
        // Options after SCRIPT are the script's own.
        {{"--fast", "t.lua", "--fast", "-e"}, "",
         "...\t2\t--fast\t-e\n-4\t" + runner + "\n-3\t--log-dir\n-2\t" + logs.path() +
             "\n-1\t--fast\n0\tt.lua\n1\t--fast\n2\t-e\n"},
        // "--" ends the options: what follows is SCRIPT even when it looks like one.
        {{"-e", "x = 1", "--", "t.lua", "--"}, "",
         "...\t1\t--\n-6\t" + runner + "\n-5\t--log-dir\n-4\t" + logs.path() +
             "\n-3\t-e\n-2\tx = 1\n-1\t--\n0\tt.lua\n1\t--\n"},
        // "-" runs standard input.
        {{"-", "x"}, "print('from stdin', ...) print(arg[0], arg[1])", "from stdin\tx\n-\tx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments, c.input);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(RunnerConventionsTest, AfterTwoDashesADashIsAFileName) {
    scripts.WriteFile("-", "print('the file named -')");
    const ProcessResult result = Run({"--", "-"}, "print('stdin')");
    EXPECT_EQ(result.out, "the file named -\n");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerConventionsTest, ModulesAndChunksRunInCommandLineOrder) {
    scripts.WriteFile("lib/m.lua", "print('m loaded', ...) step = (step or 0) + 10 return {}");
    scripts.WriteFile("main.lua", "print('script', step, package.loaded.m ~= nil)");
    const ProcessResult result =
        Run({"-p", "lib/?.lua", "-e", "step = 1", "-l", "m", "-lm", "-e", "print('chunk', step)", "main.lua"});
    // A module is required once, however often it is named.
    EXPECT_EQ(result.out, "m loaded\tm\nchunk\t11\nscript\t11\ttrue\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerConventionsTest, VersionNamesOrvaneAndLua) {
    const std::string line = "Orvane " ORVANE_VERSION " with " LUA_RELEASE "  " LUA_COPYRIGHT "\n";
    scripts.WriteFile("main.lua", "print('script')");
    struct Case { std::vector<std::string> arguments; std::string out; };
    const Case cases[] = {
        {{"-v"}, line},
        {{"-v", "main.lua"}, line + "script\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(RunnerConventionsTest, InteractivePromptRunsLinesFromStandardInput) {
    scripts.WriteFile("main.lua", "x = 41");
    const std::string input = std::string() +
        "=x + 1\n"                        // = prints the expression
        "for i = 1, 2 do\n"               // incomplete: continued
        "print(i)\n"
        "end\n"
        "error('boom')\n"                 // shown; the prompt goes on
        "x = = 1\n"
        "return 'a', nil, 3\n"
        "_PROMPT = '$ '\n"
        "print(x)\n"
        "=#'" + std::string(600, 'a') + "'\n";  // longer than a read buffer
    const ProcessResult result = Run({"-i", "main.lua"}, input);
    const std::string version = "Orvane " ORVANE_VERSION " with " LUA_RELEASE "  " LUA_COPYRIGHT "\n";
    EXPECT_EQ(result.out, version + "> 42\n> >> >> 1\n2\n> > > a\tnil\t3\n> $ 41\n$ 600\n$ \n");
    EXPECT_EQ(result.err,
              "stdin:1: boom\nstack traceback:\n\t[C]: in function 'error'\n\tstdin:1: in main chunk\n\t[C]: ?\n"
              "stdin:1: unexpected symbol near '='\n");
    // Errors typed at the prompt are the prompt's, not the run's.
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerConventionsTest, InteractivePromptEndsWithInputEvenMidStatement) {
    const ProcessResult result = Run({"-i", "-e", "print('chunk')"}, "if true then\nprint('x')\n");
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), "chunk\n> >> >> \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunnerConventionsTest, LuaInitRunsFirst) {
    scripts.WriteFile("init.lua", "print('init file', arg) step = 'init'");
    scripts.WriteFile("syntax.lua", "x = = 1");
    struct Case { const char* init; std::string out; std::string err; int status; };
    const Case cases[] = {
        {"print('init chunk') step = 'init'", "init chunk\ninit\n", "", 0},
        {"@init.lua", "init file\tnil\ninit\n", "", 0},
        // A LUA_INIT that does not load stops the run, as in lua.
        {"x = = 1", "", "orvane: LUA_INIT:1: unexpected symbol near '='\n", 1},
        {"@syntax.lua", "", "orvane: syntax.lua:1: unexpected symbol near '='\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init);
        ScopedEnvironment init("LUA_INIT", c.init);
        const ProcessResult result = Run({"-e", "print(step)"});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
    }
}

// Debug mode throughout, with standard input closed: the console opens at an
// error and the run goes on when it has nothing more to read.
TEST_F(RunnerConventionsTest, ExitStatusTellsWhetherTheRunFailed) {
    scripts.WriteFile("clean.lua", "print('clean') pcall(error, 'caught')");
    scripts.WriteFile("syntax.lua", "print('not run'\n");
    scripts.WriteFile("fails.lua", "error('script failed')");
    scripts.WriteFile("tick.lua",
                      "local id\n"
                      "id = RegisterLuaTick(function() UnRegisterLuaTick(id) error('tick failed') end, 10)\n");
    struct Case { std::vector<std::string> arguments; int status; const char* out; };
    const Case cases[] = {
        {{"clean.lua"}, 0, "clean\n"},
        {{"syntax.lua"}, 1, ""},
        {{"missing.lua"}, 1, ""},
        {{"-e", "x = = 1", "clean.lua"}, 1, ""},            // a load failure stops the run
        {{"-l", "no_such_module", "clean.lua"}, 1, nullptr},
        {{"fails.lua", "-e", "print('args')"}, 1, nullptr},
        {{"-e", "error('chunk failed')", "clean.lua"}, 1, nullptr},  // the run goes on: "clean"
        {{"--fast", "tick.lua"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        if (c.out != nullptr) {
            EXPECT_EQ(result.out, c.out);
        }
    }
    const ProcessResult goesOn = Run({"-e", "error('chunk failed')", "clean.lua"});
    EXPECT_NE(goesOn.out.find("chunk failed\n"), std::string::npos) << goesOn.out;
    EXPECT_NE(goesOn.out.find("clean\n"), std::string::npos) << goesOn.out;
    const ProcessResult tick = Run({"--fast", "tick.lua"});
    EXPECT_NE(tick.out.find("tick.lua:2: tick failed\n"), std::string::npos) << tick.out;
}

// Lua reports running out of memory without calling the handler: the
// library's protected call reports it, in the runner's own runs as in a tick
// (printed, logged, and seen once by the observer, which prints it in batch
// mode); either way the run has failed. A capped address space makes memory
// run out soon.
TEST_F(RunnerConventionsTest, RunningOutOfMemoryMakesTheStatusOne) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the shell's ulimit and the system allocator";
#endif
    const std::string exhaust = "local s = 'x' while true do s = s .. s end";
    scripts.WriteFile("script.lua", exhaust);
    scripts.WriteFile("tick.lua", "RegisterLuaTick(function() " + exhaust + " end, 0)");
    const std::string memory = "not enough memory\n";
    struct Case { std::vector<std::string> arguments; std::string out; std::string err; };
    const Case cases[] = {
        // Printed as the handler prints it and logged (the log is echoed).
        {{"script.lua"}, memory, memory},
        {{"-e", exhaust, "-e", "print('goes on')"}, memory + "goes on\n", memory},
        {{"--batch", "script.lua"}, "", "orvane: " + memory + memory},
        {{"--batch", "-e", exhaust, "-e", "print('stopped')"}, "", "orvane: " + memory + memory},
        // Printed and logged (the log is echoed) at each firing; the tick stays.
        {{"--fast", "--frames", "3", "tick.lua"}, memory + memory + memory, memory + memory + memory},
        {{"--batch", "--fast", "--frames", "3", "tick.lua"}, "", "orvane: " + memory + memory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> command = {"-c", "ulimit -v 200000 && exec \"$0\" \"$@\"",
                                            OrvaneTest::BuiltProgram("orvane"), "--log-dir", logs.path()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = OrvaneTest::RunProcess("/bin/sh", command, "", scripts.path());
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(RunnerConventionsTest, LoadFailuresPrintLuasMessage) {
    scripts.WriteFile("broken.lua", "x = = 1");
    struct Case { std::vector<std::string> arguments; const char* err; };
    const Case cases[] = {
        {{"broken.lua"}, "orvane: broken.lua:1: unexpected symbol near '='\n"},
        {{"missing.lua"}, "orvane: cannot open missing.lua: No such file or directory\n"},
        {{"-e", "x = = 1"}, "orvane: (command line):1: unexpected symbol near '='\n"},
        {{"-"}, "orvane: stdin:1: unexpected symbol near '='\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments, "x = = 1");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exitStatus, 1);
    }
}

TEST_F(RunnerConventionsTest, BatchPrintsTheErrorWithATracebackAndStops) {
    scripts.WriteFile("fail.lua",
                      "local function explode()\n"
                      "  error('boom')\n"
                      "end\n"
                      "explode()\n"
                      "print('not reached')\n");
    scripts.WriteFile("tick.lua",
                      "local n = 0\n"
                      "RegisterLuaTick(function()\n"
                      "  n = n + 1\n"
                      "  print('fire', n)\n"
                      "  if n == 2 then error('tick ' .. n) end\n"
                      "end, 10)\n");
    struct Case { std::vector<std::string> arguments; const char* out; const char* err; };
    const Case cases[] = {
        {{"--batch", "fail.lua"}, "",
         "orvane: fail.lua:2: boom\nstack traceback:\n\t[C]: in function 'error'\n"
         "\tfail.lua:2: in function 'explode'\n\tfail.lua:4: in main chunk\n\t[C]: ?\n"},
        // Also in report mode: no dump, no reporter.
        {{"--report", "--batch", "-e", "error('chunk')", "fail.lua"}, "",
         "orvane: (command line):1: chunk\nstack traceback:\n\t[C]: in function 'error'\n"
         "\t(command line):1: in main chunk\n\t[C]: ?\n"},
        // The first failing tick ends the frame loop.
        {{"--batch", "--fast", "--frames", "100", "tick.lua"}, "fire\t1\nfire\t2\n",
         "orvane: tick.lua:5: tick 2\nstack traceback:\n\t[C]: in function 'error'\n"
         "\ttick.lua:5: in function <tick.lua:2>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments, "c\nc\n");  // a console would read these
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, 1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(logs.path())))
        EXPECT_NE(entry.path().filename().u8string().rfind("LuaDump", 0), 0u);
}

}  // namespace
