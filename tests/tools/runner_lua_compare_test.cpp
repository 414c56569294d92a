// The same command lines through Debian's lua5.1 and through orvane --batch,
// where the runner means to behave as lua does. Linux only: the interpreter
// is a Debian package. The program's name in messages is the one known
// difference, taken out before comparing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;
using OrvaneTest::ScopedEnvironment;

// Runs the same command line through the interpreter at kLua and through orvane, both in the
// test's script folder, and takes lua's own results as the expected ones. SetUp writes the scripts
// that the command lines name, ExpectSame does the two runs and compares output, errors and exit
// status, and AsOrvane adapts lua's error text before that comparison. The prompt test does its
// two runs itself, because echoed input and version lines have to be cut out before the texts can
// match.
const char* const kLua = "/usr/bin/lua5.1";

// lua's standard error as orvane would write it: its name replaced.
std::string AsOrvane(const std::string& luaErr) {
    // The colon and space are part of the pattern, so "/usr/bin/lua5.1: x.lua:1: boom" becomes
    // "orvane: x.lua:1: boom" while a line that only begins with the path stays as it is.
    const std::string luaName = std::string(kLua) + ": ";
    std::string text;
    std::string::size_type start = 0;
    while (start < luaErr.size()) {
        std::string::size_type end = luaErr.find('\n', start);
        // One past the newline, so each line keeps its own and the text is rebuilt byte for byte;
        // a last line without a newline takes the rest. "ab\ncd" gives [0, 3) and then [3, 5).
        end = end == std::string::npos ? luaErr.size() : end + 1;
        std::string line = luaErr.substr(start, end - start);
        // rfind at position 0 tests the start of the line only; the name further inside a message
        // is left alone.
        if (line.rfind(luaName, 0) == 0) line.replace(0, luaName.size(), "orvane: ");
        text += line;
        start = end;
    }
    return text;
}

// The fixture also removes LUA_INIT from the environment, which the lua process inherits as well,
// so neither side runs a developer's own.
class RunnerLuaCompareTest : public OrvaneTest::RunnerFixture {
protected:
    void SetUp() override {
        // A skip in SetUp returns from it at once and keeps the test's body from running.
        if (!std::filesystem::exists(kLua)) GTEST_SKIP() << kLua << " is not installed (tools/install-deps.sh)";
        // Prints no negative index of arg: those hold the program and its options, which differ
        // between the two runs.
        scripts.WriteFile("args.lua",
                          "print(select('#', ...), ...)\n"
                          "print(#arg, arg[0], arg[1], arg[2])\n");
        scripts.WriteFile("syntax.lua", "x = = 1\n");
        // None of the recursive calls is a tail call, so explode(2), explode(1) and explode(0) are
        // all still on the stack when the error is raised and show in the traceback.
        scripts.WriteFile("fails.lua",
                          "local t = {}\n"
                          "function t.explode(n)\n"
                          "  if n == 0 then error('boom') end\n"
                          "  t.explode(n - 1)\n"
                          "end\n"
                          "print('before')\n"
                          "t.explode(2)\n"
                          "print('not reached')\n");
        // Level 0 adds no file and line, so the message stands bare.
        scripts.WriteFile("level0.lua", "error('no position', 0)\n");
        // 31 calls of dive are active at the error, more than Lua 5.1's traceback lists in full,
        // so the shortened middle is compared too.
        scripts.WriteFile("deep.lua",
                          "local function dive(n) if n == 0 then error('deep') end dive(n - 1) end\n"
                          "dive(30)\n");
        // A status that the script picks itself, distinct from the 0 and 1 of ordinary runs.
        scripts.WriteFile("exits.lua", "print('bye') os.exit(3)\n");
        // step counts how often the body ran, which shows whether naming the module twice loads it
        // twice.
        scripts.WriteFile("mod.lua", "print('mod', ...) step = (step or 0) + 1\n");
        scripts.WriteFile("init.lua", "print('init file')\n");
    }

    ProcessResult RunLua(const std::vector<std::string>& arguments, const std::string& input) {
        return RunProcess(kLua, arguments, input, scripts.path());
    }

    void ExpectSame(const std::vector<std::string>& arguments, const std::string& input = "") {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProcessResult lua = RunLua(arguments, input);
        // --batch has to come first: after a script name it would be the script's argument. Run
        // then puts --log-dir in front of it.
        std::vector<std::string> batch = arguments;
        batch.insert(batch.begin(), "--batch");
        const ProcessResult orvane = Run(batch, input);
        EXPECT_EQ(orvane.out, lua.out);
        EXPECT_EQ(orvane.err, AsOrvane(lua.err));
        EXPECT_EQ(orvane.exitStatus, lua.exitStatus);
    }
};

TEST_F(RunnerLuaCompareTest, CommandLinesBehaveAsInLua) {
    struct Case { std::vector<std::string> arguments; std::string input; };
    // Only the rows with "-" have input, since they are the ones that read their chunk from it.
    const Case cases[] = {
        {{"args.lua"}, ""},
        {{"args.lua", "a", "b c", ""}, ""},
        {{"--", "args.lua", "-e", "--"}, ""},
        {{"-", "x", "y"}, "print(..., arg[0], arg[1])"},
        {{"-e", "print(1)", "-e", "print(arg)", "-lmod", "-l", "mod", "-e", "print(step)", "args.lua"}, ""},
        {{"syntax.lua"}, ""},
        {{"missing.lua"}, ""},
        {{"-e", "x = = 1", "args.lua"}, ""},
        {{"-"}, "print('partial'"},
        {{"fails.lua"}, ""},
        {{"level0.lua"}, ""},
        {{"-e", "error('in a chunk')", "args.lua"}, ""},
        {{"-e", "local function f() error('deep') end f()"}, ""},
        {{"deep.lua"}, ""},
        {{"-e", "local co = coroutine.wrap(function() error('in a coroutine') end) co()"}, ""},
        {{"-e", "error()"}, ""},
        {{"-e", "error(42)"}, ""},
        {{"-e", "error({})"}, ""},
        {{"-e", "error(setmetatable({}, {__tostring = function() return 'shown?' end}))"}, ""},
        {{"-e", "error(false)"}, ""},
        {{"-e", "debug.traceback = nil error('no traceback')"}, ""},
        {{"-e", "local f, m = load(function() error('x') end) print(f, type(m))"}, ""},
        {{"-e", "local f, m = load(function() return {} end) print(f, (m:match('[^\\n]*')))"}, ""},
        {{"-e", "print(loadstring(string.dump(function() return 'dumped' end))())"}, ""},
        {{"-e", "print(type(load(function() return nil end)))"}, ""},
        {{"-l", "no_such_module"}, ""},
        {{"exits.lua"}, ""},
        {{"-e", "io.write('no newline')"}, ""},
    };
    for (const Case& c : cases) ExpectSame(c.arguments, c.input);
}

TEST_F(RunnerLuaCompareTest, LuaInitBehavesAsInLua) {
    for (const char* init : {"print('init chunk')", "@init.lua", "x = = 1", "error('init failed')", "@missing.lua"}) {
        SCOPED_TRACE(init);
        // Lives until the end of the iteration, so both processes started by ExpectSame inherit
        // the same value.
        ScopedEnvironment variable("LUA_INIT", init);
        ExpectSame({"-e", "print('after init')"});
    }
}

// lua5.1 reads its prompt through readline, which echoes each line after the
// prompt when standard input is not a terminal; orvane does not echo. lua
// also writes the version line of -i on standard error, orvane with -v on
// standard output.
TEST_F(RunnerLuaCompareTest, InteractivePromptBehavesAsInLua) {
    // Statements spread over several lines bring up the continuation prompt, _PROMPT changes the
    // prompt for the lines after it, and the last line leaves a statement open when the input
    // ends.
    const std::vector<std::string> lines = {
        "x = 1", "=x + 1", "= 'a', nil", "for i = 1, 2 do", "print(i)", "end",
        "error('boom')", "x = = 1", "print(", "x)", "local t = setmetatable({}, {__tostring = 42})",
        "=setmetatable({}, {__tostring = function() return 42 end})", "error({})", "_PROMPT = '$ '", "print('last')", "if x then"};
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const ProcessResult lua = RunLua({"-i"}, input);
    const ProcessResult orvane = Run({"-i"}, input);

    std::string luaOut = lua.out;
    // The echoes are cut in input order, each search starting where the last cut was made, so
    // earlier output is not mistaken for an echo. "> x = 1\n> =x + 1\n2\n" becomes "> > 2\n".
    std::string::size_type from = 0;
    for (const std::string& line : lines) {
        const std::string::size_type at = luaOut.find(line + "\n", from);
        // Must stop the test here, as erase throws when given npos.
        ASSERT_NE(at, std::string::npos) << line;
        luaOut.erase(at, line.size() + 1);
        from = at;
    }
    // Without a newline npos + 1 wraps to 0, and the whole text is compared.
    const std::string::size_type versionEnd = orvane.out.find('\n') + 1;
    EXPECT_EQ(orvane.out.substr(versionEnd), luaOut);
    const std::string::size_type luaVersionEnd = lua.err.find('\n') + 1;
    EXPECT_EQ(orvane.err, AsOrvane(lua.err.substr(luaVersionEnd)));
    EXPECT_EQ(orvane.exitStatus, lua.exitStatus);
}

}  // namespace
