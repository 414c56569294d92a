// Frames at a stop, end to end: selection, native and string-chunk frames,
// and the levels of tail calls.
#include "debugger/stack_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "frames_script.h"
#include "session.h"

namespace {

using DebuggerTest::kInShow;
using DebuggerTest::kScopes;
using DebuggerTest::Prompts;

using InspectionTest = DebuggerTest::ConsoleSessionTest;

// Level 1 has no local called shared, so printing there finds the global; that reveals which level
// is selected. A bad level, 9 or the word x, leaves level 1 selected, and a plain f shows it
// again.
TEST_F(InspectionTest, FrameSelectsALevelForListingAndPrinting) {
    const std::string level1 = "#1  (trunk) @main.lua:12\n12  >>\tshow('local shared')\n";
    const std::string invalid = "Invalid stack number.\n";
    ExpectSessions({
        {"a level, then print there", kScopes, "f 1\np shared\nc\n",
         kInShow + level1 + "global shared\n", Prompts(3)},
        {"bad levels keep the selection", kScopes, "f 1\nf 9\nframe x\np shared\nf\nf 0\nc\n",
         kInShow + level1 + "global shared\n" + level1 + kInShow,
         Prompts(2) + invalid + Prompts(1) + invalid + Prompts(4)},
        {"backtrace", kScopes, "bt\nbacktrace\nc\n",
         kInShow + "#0  show @main.lua:10\n#1  (trunk) @main.lua:12\n"
                   "#0  show @main.lua:10\n#1  (trunk) @main.lua:12\n",
         Prompts(3)},
    });
}

// An uncaught error stops the console with the failing calls still on the stack: two native levels
// come first, and the script's own function is level 2.
TEST_F(InspectionTest, NativeFramesHaveNoSource) {
    const char* script = "local function fail()\n  error('boom')\nend\nfail()\n";
    ExpectSession({"frames of an error", script, "f 1\nf 2\nc\n",
                   "main.lua:2: boom\n#0  (trunk) =[C]\nSource not available.\n"
                   "#1  error =[C]\nSource not available.\n"
                   "#2  fail @main.lua:2\n2  >>\t  error('boom')\n",
                   Prompts(3), 1});  // the runner's status after a script error
}

// A chunk loaded without a name has its text as its source, so that text, newlines included,
// stands where a file name would.
TEST_F(InspectionTest, AStringChunkIsShownWholeWithoutALine) {
    const char* script = "local f = loadstring('adb()\\nlocal x = 1\\nreturn x')\nf()\n";
    ExpectSession({"string chunk", script, "bt\nc\n",
                   "#0  f adb()\nlocal x = 1\nreturn x\nSource not available.\n"
                   "#0  f adb()\nlocal x = 1\nreturn x\n#1  (trunk) @main.lua:2\n",
                   Prompts(2)});
}

// "return leaf()" gives up wrap's frame, and Lua keeps a placeholder level for it, so the main
// chunk is level 2 and not 1. leaf was entered by that tail call, so it has no name either and
// appears as (trunk).
TEST_F(InspectionTest, ATailCallLevelIsUnnamedInTheBacktrace) {
    const char* script =
        "local function leaf()\n"         // 1
        "  adb()\n"                       // 2
        "  return 1\n"                    // 3
        "end\n"                           // 4
        "local function wrap()\n"         // 5
        "  return leaf()\n"               // 6
        "end\n"                           // 7
        "wrap()\n";                       // 8
    ExpectSession({"bt", script, "bt\nc\n",
                   "#0  (trunk) @main.lua:3\n3  >>\t  return 1\n"
                   "#0  (trunk) @main.lua:3\n#1  (trunk) =(tail call)\n#2  (trunk) @main.lua:8\n",
                   Prompts(2)});
}

}  // namespace
