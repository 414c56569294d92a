// The commands that run Lua code from the console: load and ldb. (Stepping,
// breakpoints, listing and inspection commands have their own files.)
#include <gtest/gtest.h>

#include <string>

#include "session.h"
#include "transcript.h"

namespace {

using DebuggerTest::Prompts;

using LoadCommandTest = DebuggerTest::ConsoleSessionTest;

TEST_F(LoadCommandTest, LoadRunsAFileAtOnceAndReportsFailures) {
    scripts.WriteFile("patch.lua", "function greet() return 'new' end\n");
    scripts.WriteFile("bad.lua", "x = = 1\n");
    scripts.WriteFile("boom.lua", "error('boom')\n");
    scripts.WriteFile("table.lua", "error({})\n");
    const char* script =
        "function greet() return 'old' end\n"
        "adb()\n"
        "print(greet())\n";
    const std::string stop = "#0  (trunk) @main.lua:3\n3  >>\tprint(greet())\n";
    // Each command read costs one prompt, so three failed loads and the c make four. An error
    // object that is not a string has no message to show, so its type is printed instead.
    ExpectSessions({
        {"a reload redefines functions", script, "load patch.lua\nc\n", stop + "new\n", Prompts(2)},
        {"lo", script, "lo patch.lua\nc\n", stop + "new\n", Prompts(2)},
        {"failures print Lua's message", script,
         "load bad.lua\nload boom.lua\nload table.lua\nc\n",
         stop + "bad.lua:1: unexpected symbol near '='\nboom.lua:1: boom\n"
                "(error object is a table value)\nold\n",
         Prompts(4)},
    });
    const OrvaneTest::ProcessResult missing = RunScript(script, "load missing.lua\nc\n");
    // rfind with position 0 is a prefix test: the operating system's reason follows the file name
    // and its wording differs between platforms.
    EXPECT_EQ(missing.out.rfind(stop + "cannot open missing.lua", 0), 0u) << missing.out;
    EXPECT_EQ(missing.err, Prompts(2));
}

TEST_F(LoadCommandTest, LoadWithoutAPathReloadsTheSelectedFramesFile) {
    // The dofile sets count to 1 and the reload raises it to 2. The tick already entered reads the
    // global after the reload, so both prints give 2.
    scripts.WriteFile("counter.lua",
                      "count = (count or 0) + 1\n"   // 1
                      "function tick()\n"            // 2
                      "  return count\n"             // 3
                      "end\n");                      // 4
    const char* script =
        "dofile('counter.lua')\n"
        "adb()\n"
        "print(tick())\n"
        "print(tick())\n";
    // A string chunk's source is its own text, not a file name, so there is nothing to reload.
    // That refusal goes to the error stream between the prompts, unlike the Lua load failures,
    // which go to the output.
    ExpectSessions({
        {"in counter.lua", script, "i\nload\nc\n",
         "#0  (trunk) @main.lua:3\n3  >>\tprint(tick())\n"
         "#0  tick @counter.lua:3\n3  >>\t  return count\n2\n2\n",
         Prompts(3)},
        {"in a string chunk", "loadstring('adb()\\nlocal x = 1')()\n", "load\nc\n",
         "#0  (trunk) adb()\nlocal x = 1\nSource not available.\n",
         Prompts(1) + "Can only load lua file.\n" + Prompts(1)},
    });
}

TEST_F(LoadCommandTest, LdbRunsLuasOwnDebugConsole) {
    const char* script = "adb()\nprint('end')\n";
    const std::string stop = "#0  (trunk) @main.lua:2\n2  >>\tprint('end')\n";
    // Both consoles read the same input. Lua's debug.debug takes lines up to cont and writes its
    // prompts and errors to the error stream; the c after it is left for this console.
    ExpectSessions({
        {"commands until cont", script, "ldb\nprint('in ldb')\nerror('bad')\ncont\nc\n",
         stop + "in ldb\nend\n",
         Prompts(1) + "lua_debug> lua_debug> (debug command):1: bad\nlua_debug> " + Prompts(1)},
        {"ldb ends with the input", script, "ldb\nprint(1)\n", stop + "1\nend\n",
         Prompts(1) + "lua_debug> lua_debug> " + Prompts(1)},  // then ours finds no more
    });
    // The -e chunk removes the debug table before the script runs. The failure must end just the
    // ldb command, so a second prompt follows and c still continues the script.
    const OrvaneTest::ProcessResult noDebugLibrary =
        RunScript(script, "ldb\nc\n", {"-e", "debug = nil"});
    EXPECT_EQ(noDebugLibrary.out,
              stop + "[string \"debug.debug()\"]:1: attempt to index global 'debug' (a nil value)\nend\n");
    EXPECT_EQ(noDebugLibrary.err, Prompts(2));
}

using LoadUnderMemoryPressureTest = DebuggerTest::TranscriptTest;

// A failed allocation while loading (the loader's messages, the chunk's
// place) or while the file runs ends only the command; the console goes on.
TEST_F(LoadUnderMemoryPressureTest, AFailedAllocationEndsOnlyTheCommand) {
    const std::string patch = logDirectory.WriteFile("patch.lua", "patched = {1, 2, 3}\n");
    // The explicit std::string gives the list's elements one type, which the loop needs to deduce
    // it. The commands cover a file that loads, one that cannot be opened, and ldb, whose nested
    // console the later cont ends.
    for (const std::string& command : {"lo " + patch, "lo " + patch + ".missing", std::string("ldb")}) {
        SCOPED_TRACE(command);
        ExpectCommandSurvivesFailingAllocations("adb()\nfinished = true", {command, "cont", "c"}, 0);
    }
}

}  // namespace
