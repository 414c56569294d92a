// Stepping and the hook: end-to-end sessions for where the script stops,
// and in-process checks of what the steps arm.
#include <gtest/gtest.h>

#include <climits>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/console_commands.h"
#include "debugger/debugger.h"
#include "host/orvane.h"
#include "debugger/running_function.h"
#include "session.h"
#include "transcript.h"
#include "support/host_fixture.h"

namespace {

using DebuggerTest::Prompts;
using Qel::CLuaDebugger;

using SteppingTest = DebuggerTest::ConsoleSessionTest;
using HookTest = OrvaneTest::HostTest;

// Script shared by the nested-call sessions. The trailing numbers are its Lua line numbers; the
// break commands and the expected stops use them, so an added or removed line shifts both. The
// printed values follow from the calls: middle(1) gives 1 * 2 + 1 = 3 and middle(2) gives 2 * 2 +
// 1 = 5.
const char* const kNestedCalls =
    "local function leaf(v)\n"      // 1
    "  local w = v * 2\n"           // 2
    "  return w\n"                  // 3
    "end\n"                         // 4
    "local function middle(v)\n"    // 5
    "  local r = leaf(v)\n"         // 6
    "  return r + 1\n"              // 7
    "end\n"                         // 8
    "adb()\n"                       // 9
    "local a = middle(1)\n"         // 10
    "print('a', a)\n"               // 11
    "local b = middle(2)\n"         // 12
    "print('b', b)\n";              // 13

// Expected console text of one stop: a frame line with level, function name, chunk and line, then
// the line number, the marker, a tab and the source line with its own indentation. These are
// std::string, not char pointers, so that the cases can join them with + in the order of the
// stops.
const std::string kAt10 = "#0  (trunk) @main.lua:10\n10  >>\tlocal a = middle(1)\n";
const std::string kAt11 = "#0  (trunk) @main.lua:11\n11  >>\tprint('a', a)\n";
const std::string kMiddleAt6 = "#0  middle @main.lua:6\n6  >>\t  local r = leaf(v)\n";
const std::string kMiddleAt7 = "#0  middle @main.lua:7\n7  >>\t  return r + 1\n";
const std::string kLeafAt2 = "#0  leaf @main.lua:2\n2  >>\t  local w = v * 2\n";
const std::string kLeafAt2Marked = "#0  leaf @main.lua:2\n2 B>>\t  local w = v * 2\n";
const std::string kLeafAt3 = "#0  leaf @main.lua:3\n3  >>\t  return w\n";
// What the script itself prints. It shares one transcript with the console's text, so its place
// between two stops shows which lines had already run.
const std::string kRest = "a\t3\nb\t5\n";

// Each session gives a name, the script, the typed commands and the exact transcript. The Prompts
// count equals the number of commands typed, with break, bt and p counted too, since they use up a
// prompt without resuming. A stop too many or too few therefore changes the count as well as the
// text.
TEST_F(SteppingTest, StepsThroughNestedCalls) {
    ExpectSessions({
        {"adb() stops at the caller's next line", kNestedCalls, "c\n", kAt10 + kRest, Prompts(1)},
        {"over a call without breakpoints", kNestedCalls, "n\nc\n", kAt10 + kAt11 + kRest,
         Prompts(2)},
        {"over a call with a breakpoint in the callee stops there", kNestedCalls,
         "break 2\nn\nbt\nc\nc\n",
         kAt10 + kLeafAt2Marked +
             "#0  leaf @main.lua:2\n#1  middle @main.lua:6\n#2  (trunk) @main.lua:10\n" +
             "a\t3\n" + kLeafAt2Marked + "b\t5\n",
         Prompts(5)},
        {"in twice, then over on a function's last line stops in the caller", kNestedCalls,
         "i\ni\nn\nn\nc\n", kAt10 + kMiddleAt6 + kLeafAt2 + kLeafAt3 + kMiddleAt7 + kRest,
         Prompts(5)},
        {"out, and out again", kNestedCalls, "i\ni\no\no\nc\n",
         kAt10 + kMiddleAt6 + kLeafAt2 + kMiddleAt7 + kAt11 + kRest, Prompts(5)},
        {"out with a breakpoint in a callee still stops there", kNestedCalls,
         "i\nbreak 2\no\nc\nc\n", kAt10 + kMiddleAt6 + kLeafAt2Marked + "a\t3\n" + kLeafAt2Marked + "b\t5\n",
         Prompts(5)},
    });
}

TEST_F(SteppingTest, ATailReturnAtTheTargetDepthStopsAStepOver) {
    const char* script =
        "local function inner()\n"  // 1
        "  return 1\n"              // 2
        "end\n"                     // 3
        "local function outer()\n"  // 4
        "  return inner()\n"        // 5
        "end\n"                     // 6
        "adb()\n"                   // 7
        "print(outer())\n";         // 8
    // The backtrace lists two levels, not three, since inner has no frame of its own beside
    // outer's. The script's output 1 comes last: the value is still on its way to print while the
    // console waits at the third stop.
    ExpectSession({"tail call", script, "i\nn\nbt\nc\n",
                   "#0  (trunk) @main.lua:8\n8  >>\tprint(outer())\n"
                   "#0  outer @main.lua:5\n5  >>\t  return inner()\n"
                   // inner ran without line events; the stop comes at the tail
                   // return, where the runtime shows inner's line under the
                   // name its caller used
                   "#0  outer @main.lua:2\n2  >>\t  return 1\n"
                   "#0  outer @main.lua:2\n#1  (trunk) @main.lua:8\n"
                   "1\n",
                   Prompts(4)});
}

// A call that ends in a tail call: wrap's frame is replaced by leaf's, and
// lua_getstack reports a "(tail call)" level for it. Steps count call
// levels, so leaf runs at wrap's depth and returns straight to main.
const char* const kTailCalls =
    "local function leaf(v) return v + 1 end\n"  // 1
    "local function wrap(v) return leaf(v) end\n"  // 2
    "local function main()\n"                     // 3
    "  adb()\n"                                   // 4
    "  local a = wrap(1)\n"                       // 5
    "  local b = a + 1\n"                         // 6
    "  local c = b + 1\n"                         // 7
    "  print(a, b, c)\n"                          // 8
    "end\n"                                       // 9
    "main()\n";                                   // 10

TEST_F(SteppingTest, StepsAfterACallThatEndsInATailCallStopAtTheCallersNextLine) {
    const std::string at5 = "#0  main @main.lua:5\n5  >>\t  local a = wrap(1)\n";
    const std::string at6 = "#0  main @main.lua:6\n6  >>\t  local b = a + 1\n";
    const std::string inWrap =
        "#0  wrap @main.lua:2\n2  >>\tlocal function wrap(v) return leaf(v) end\n";
    // The frame is named (trunk) although leaf is a local function: after a tail call no calling
    // instruction is left to take a name from. The same label stands for the main chunk and for
    // coroutine bodies, so it does not prove that a stop is in the chunk.
    const std::string inLeaf =
        "#0  (trunk) @main.lua:1\n1  >>\tlocal function leaf(v) return v + 1 end\n";
    // wrap(1) gives a = 2, then b = 3 and c = 4; print joins them with tabs.
    const std::string rest = "2\t3\t4\n";
    ExpectSessions({
        {"over", kTailCalls, "n\nc\n", at5 + at6 + rest, Prompts(2)},
        {"out of the function that makes the tail call", kTailCalls, "i\no\nc\n",
         at5 + inWrap + at6 + rest, Prompts(3)},
        {"out of the tail-called function", kTailCalls, "i\ni\no\nc\n",
         at5 + inWrap + inLeaf + at6 + rest, Prompts(4)},
    });
}

// The coroutine is created after adb(), while the creating thread carries the hook, and
// lua_newthread copies that hook into it. resume(co, 1) makes b = 2 and yields it, and the second
// resume returns 2 * 2 = 4, hence "first true 2" and "second true 4" in the transcripts.
const char* const kCoroutine =
    "local function body(a)\n"                      // 1
    "  local b = a + 1\n"                           // 2
    "  coroutine.yield(b)\n"                        // 3
    "  return b * 2\n"                              // 4
    "end\n"                                         // 5
    "adb()\n"                                       // 6
    "local co = coroutine.create(body)\n"           // 7
    "print('first', coroutine.resume(co, 1))\n"     // 8
    "print('second', coroutine.resume(co))\n"       // 9
    "print('done')\n";                              // 10

const std::string kCoAt7 = "#0  (trunk) @main.lua:7\n7  >>\tlocal co = coroutine.create(body)\n";
const std::string kCoAt8 = "#0  (trunk) @main.lua:8\n8  >>\tprint('first', coroutine.resume(co, 1))\n";
const std::string kCoAt9 = "#0  (trunk) @main.lua:9\n9  >>\tprint('second', coroutine.resume(co))\n";
const std::string kCoAt10 = "#0  (trunk) @main.lua:10\n10  >>\tprint('done')\n";

TEST_F(SteppingTest, FollowsCoroutinesWhenSteppingInOnly) {
    ExpectSessions({
        {"in across a resume stops at the coroutine's first line; over its yield goes back",
         kCoroutine, "n\ni\nbt\np a\nn\nn\nc\n",
         kCoAt7 + kCoAt8 + "#0  (trunk) @main.lua:2\n2  >>\t  local b = a + 1\n" +
             "#0  (trunk) @main.lua:2\n" + "1\n" +
             "#0  (trunk) @main.lua:3\n3  >>\t  coroutine.yield(b)\n" + "first\ttrue\t2\n" +
             kCoAt9 + "second\ttrue\t4\ndone\n",
         Prompts(7)},
        {"in across a resume after a yield stops after the yield", kCoroutine,
         "n\nn\ni\nc\n",
         kCoAt7 + kCoAt8 + "first\ttrue\t2\n" + kCoAt9 +
             "#0  (trunk) @main.lua:4\n4  >>\t  return b * 2\n" + "second\ttrue\t4\ndone\n",
         Prompts(4)},
        {"over across both resumes runs the coroutine without stopping", kCoroutine,
         "n\nn\nn\nc\n",
         kCoAt7 + kCoAt8 + "first\ttrue\t2\n" + kCoAt9 + "second\ttrue\t4\n" + kCoAt10 +
             "done\n",
         Prompts(4)},
        {"after continue a coroutine resumed again does not stop", kCoroutine, "n\nn\nc\n",
         kCoAt7 + kCoAt8 + "first\ttrue\t2\n" + kCoAt9 + "second\ttrue\t4\ndone\n", Prompts(3)},
        // the coroutine was never followed: its line stops all the same
        {"a breakpoint in the coroutine stops after continue", kCoroutine,
         "n\nbreak 4\nc\nc\n",
         kCoAt7 + kCoAt8 + "first\ttrue\t2\n#0  (trunk) @main.lua:4\n4 B>>\t  return b * 2\n" +
             "second\ttrue\t4\ndone\n",
         Prompts(4)},
    });
}

// A coroutine created after continue inherits the line mask alone: its
// first line event stands for the resume it cannot report. The stops are
// those of the full mask that continue used to install.
TEST_F(SteppingTest, ACoroutineMadeAfterContinueIsFollowedAsWithTheFullMask) {
    const char* script =
        "local co\n"                      // 1
        "local function body()\n"         // 2
        "  print('in co')\n"              // 3
        "  coroutine.yield()\n"           // 4
        "  print('co again')\n"           // 5
        "end\n"                           // 6
        "adb()\n"                         // 7
        "co = coroutine.create(body)\n"   // 8
        "local x = 1\n"                   // 9
        "coroutine.resume(co)\n"          // 10
        "coroutine.resume(co)\n"          // 11
        "print('done')\n";                // 12
    const std::string to9 = "#0  (trunk) @main.lua:8\n8  >>\tco = coroutine.create(body)\n"
                            "#0  (trunk) @main.lua:9\n9 B>>\tlocal x = 1\n"
                            "#0  (trunk) @main.lua:10\n10  >>\tcoroutine.resume(co)\n";
    const std::string at11 = "#0  (trunk) @main.lua:11\n11  >>\tcoroutine.resume(co)\n";
    const std::string at12 = "#0  (trunk) @main.lua:12\n12  >>\tprint('done')\n";
    // The stop comes before the line runs, so the output "in co" has to follow this text in the
    // transcript, never precede it.
    const std::string coAt3 = "#0  (trunk) @main.lua:3\n3  >>\t  print('in co')\n";
    ExpectSessions({
        {"in across the first resume", script, "break 9\nc\nn\ni\nbt\nc\n",
         to9 + coAt3 + "#0  (trunk) @main.lua:3\n" + "in co\nco again\ndone\n", Prompts(6)},
        {"in across the resume after a yield", script, "break 9\nc\nn\nn\ni\nc\n",
         to9 + "in co\n" + at11 + "#0  (trunk) @main.lua:5\n5  >>\t  print('co again')\n" +
             "co again\ndone\n",
         Prompts(6)},
        {"over both resumes", script, "break 9\nc\nn\nn\nn\nc\n",
         to9 + "in co\n" + at11 + "co again\n" + at12 + "done\n", Prompts(6)},
        {"in, then over the yield back to the resumer", script,
         "break 9\nc\nn\ni\nn\nn\nn\nc\n",
         to9 + coAt3 + "in co\n#0  (trunk) @main.lua:4\n4  >>\t  coroutine.yield()\n" + at11 +
             "co again\n" + at12 + "done\n",
         Prompts(8)},
    });
}

// The coroutine was made before any hook, so it carries none: the resume
// itself takes the step into it.
TEST_F(SteppingTest, ACoroutineMadeWithoutTheHookIsEnteredByAStepIn) {
    const char* script =
        "local co = coroutine.create(function() print('in co') end)\n"
        "adb()\n"
        "coroutine.resume(co)\n"
        "print('done')\n";
    ExpectSession({"unhooked coroutine", script, "i\nc\n",
                   "#0  (trunk) @main.lua:3\n3  >>\tcoroutine.resume(co)\n"
                   "#0  (trunk) @main.lua:1\n"
                   "1  >>\tlocal co = coroutine.create(function() print('in co') end)\n"
                   "in co\ndone\n",
                   Prompts(2)});
}

// The resumer runs to a breakpoint in the coroutine, which then yields.
const char* const kYieldToResumer =
    "local function body()\n"
    "  coroutine.yield()\n"
    "  print('co after')\n"
    "end\n"
    "local co = coroutine.create(body)\n"
    "adb()\n"
    "local x = 1\n"
    "coroutine.resume(co)\n"
    "print('resumer 9')\n"
    "print('resumer 10')\n";
const char* const kYieldToResumerStops =
    "#0  (trunk) @main.lua:7\n"
    "7  >>\tlocal x = 1\n"
    "#0  (trunk) @main.lua:2\n"
    "2 B>>\t  coroutine.yield()\n"
    "#0  (trunk) @main.lua:9\n"
    "9  >>\tprint('resumer 9')\n"
    "resumer 9\n"
    "resumer 10\n";

// A breakpoint stops in whichever thread runs its line, and steps follow
// resumes and yields whatever hook each thread carried before: each case is
// a fault the console had.
TEST_F(SteppingTest, BreakpointsAndStepsHoldInEveryCoroutine) {
    ExpectSessions({
        {"after following a coroutine, the resumer's breakpoint stops",
         "adb()\n"
         "local co = coroutine.create(function()\n"
         "  coroutine.yield()\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "print('line 6')\n"
         "print('line 7')\n",
         "n\nn\nn\ni\nbt\nbreak @main.lua:7\nc\nbt\nc\n",
         "#0  (trunk) @main.lua:2\n"
         "2  >>\tlocal co = coroutine.create(function()\n"
         "#0  (trunk) @main.lua:4\n"
         "4  >>\tend)\n"
         "#0  (trunk) @main.lua:2\n"
         "2  >>\tlocal co = coroutine.create(function()\n"
         "#0  (trunk) @main.lua:5\n"
         "5  >>\tcoroutine.resume(co)\n"
         "#0  (trunk) @main.lua:3\n"
         "3  >>\t  coroutine.yield()\n"
         "#0  (trunk) @main.lua:3\n"
         "line 6\n"
         "#0  (trunk) @main.lua:7\n"
         "7 B>>\tprint('line 7')\n"
         "#0  (trunk) @main.lua:7\n"
         "line 7\n",
         Prompts(9)},
        {"a coroutine made while running to breakpoints is entered after its yield",
         "local function helper() return 1 end\n"
         "local function body()\n"
         "  coroutine.yield()\n"
         "  local a = 1\n"
         "  helper()\n"
         "end\n"
         "adb()\n"
         "local co = coroutine.create(body)\n"
         "coroutine.resume(co)\n"
         "local stop = 1\n"
         "coroutine.resume(co)\n"
         "print('done')\n",
         "break 10\nc\nn\ni\nc\n",
         "#0  (trunk) @main.lua:8\n"
         "8  >>\tlocal co = coroutine.create(body)\n"
         "#0  (trunk) @main.lua:10\n"
         "10 B>>\tlocal stop = 1\n"
         "#0  (trunk) @main.lua:11\n"
         "11  >>\tcoroutine.resume(co)\n"
         "#0  (trunk) @main.lua:4\n"
         "4  >>\t  local a = 1\n"
         "done\n",
         Prompts(5)},
        {"next on a yield goes on in the resumer that runs to breakpoints",
         kYieldToResumer,
         "break 2\nc\nn\nc\n",
         kYieldToResumerStops,
         Prompts(4)},
        {"in on a yield goes on in the resumer too",
         kYieldToResumer,
         "break 2\nc\ni\nc\n",
         kYieldToResumerStops,
         Prompts(4)},
        {"a breakpoint in a coroutine made before it stops after continue",
         "local co = coroutine.create(function(a)\n"
         "  local b = a + 1\n"
         "  coroutine.yield(b)\n"
         "  return b * 2\n"
         "end)\n"
         "adb()\n"
         "coroutine.resume(co, 1)\n"
         "coroutine.resume(co)\n"
         "print('done')\n",
         "break 4\nc\nbt\nc\n",
         "#0  (trunk) @main.lua:7\n"
         "7  >>\tcoroutine.resume(co, 1)\n"
         "#0  (trunk) @main.lua:4\n"
         "4 B>>\t  return b * 2\n"
         "#0  (trunk) @main.lua:4\n"
         "done\n",
         Prompts(4)},
        {"a breakpoint in a wrapped coroutine made after it stops each time",
         "adb()\n"
         "local gen = coroutine.wrap(function()\n"
         "  for i = 1, 2 do\n"
         "    coroutine.yield(i)\n"
         "  end\n"
         "end)\n"
         "print(gen(), gen())\n"
         "print('done')\n",
         "break 4\nc\nbt\nc\nc\n",
         "#0  (trunk) @main.lua:2\n"
         "2  >>\tlocal gen = coroutine.wrap(function()\n"
         "#0  (trunk) @main.lua:4\n"
         "4 B>>\t    coroutine.yield(i)\n"
         "#0  (trunk) @main.lua:4\n"
         "#0  (trunk) @main.lua:4\n"
         "4 B>>\t    coroutine.yield(i)\n"
         "1\t2\n"
         "done\n",
         Prompts(5)},
        {"a breakpoint in a coroutine stops while stepping over its resume",
         "local co = coroutine.create(function()\n"
         "  local inside = 1\n"
         "  coroutine.yield()\n"
         "end)\n"
         "adb()\n"
         "coroutine.resume(co)\n"
         "print('done')\n",
         "break 2\nn\nbt\nn\nn\nc\n",
         "#0  (trunk) @main.lua:6\n"
         "6  >>\tcoroutine.resume(co)\n"
         "#0  (trunk) @main.lua:2\n"
         "2 B>>\t  local inside = 1\n"
         "#0  (trunk) @main.lua:2\n"
         "#0  (trunk) @main.lua:3\n"
         "3  >>\t  coroutine.yield()\n"
         "#0  (trunk) @main.lua:7\n"
         "7  >>\tprint('done')\n"
         "done\n",
         Prompts(6)},
        {"after a continue during which a coroutine ran, in enters its next resume",
         "adb()\n"
         "local co = coroutine.create(function()\n"
         "  coroutine.yield()\n"
         "  print('co line 4')\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "local x = 1\n"
         "coroutine.resume(co)\n"
         "print('done')\n",
         "break 7\nc\nn\ni\nc\n",
         "#0  (trunk) @main.lua:2\n"
         "2  >>\tlocal co = coroutine.create(function()\n"
         "#0  (trunk) @main.lua:7\n"
         "7 B>>\tlocal x = 1\n"
         "#0  (trunk) @main.lua:8\n"
         "8  >>\tcoroutine.resume(co)\n"
         "#0  (trunk) @main.lua:4\n"
         "4  >>\t  print('co line 4')\n"
         "co line 4\n"
         "done\n",
         Prompts(5)},
        {"a breakpoint on a coroutine's first line stops once",
         "local function body()\n"
         "  print('in body')\n"
         "end\n"
         "adb()\n"
         "local co = coroutine.create(body)\n"
         "coroutine.resume(co)\n"
         "print('done')\n",
         "break 2\nn\ni\nc\n",
         "#0  (trunk) @main.lua:5\n"
         "5  >>\tlocal co = coroutine.create(body)\n"
         "#0  (trunk) @main.lua:6\n"
         "6  >>\tcoroutine.resume(co)\n"
         "#0  (trunk) @main.lua:2\n"
         "2 B>>\t  print('in body')\n"
         "in body\n"
         "done\n",
         Prompts(4)},
        {"next on the last line of a tail-called function goes on in the caller",
         "local function inner()\n"
         "  return 1\n"
         "end\n"
         "local function outer()\n"
         "  return inner()\n"
         "end\n"
         "adb()\n"
         "print(outer())\n"
         "print('after')\n",
         "i\ni\nn\nc\n",
         "#0  (trunk) @main.lua:8\n"
         "8  >>\tprint(outer())\n"
         "#0  outer @main.lua:5\n"
         "5  >>\t  return inner()\n"
         "#0  (trunk) @main.lua:2\n"
         "2  >>\t  return 1\n"
         "1\n"
         "#0  (trunk) @main.lua:9\n"
         "9  >>\tprint('after')\n"
         "after\n",
         Prompts(4)},

        {"next onto a tail call runs the tail-called function deeper, also after its calls",
         "local function leaf() return 1 end\n"
         "local function inner()\n"
         "  local a = leaf()\n"
         "  local b = a + 1\n"
         "  return b\n"
         "end\n"
         "local function outer()\n"
         "  return inner()\n"
         "end\n"
         "adb()\n"
         "local x = outer()\n"
         "print(x)\n",
         "i\nn\nn\nc\n",
         "#0  (trunk) @main.lua:11\n"
         "11  >>\tlocal x = outer()\n"
         "#0  outer @main.lua:8\n"
         "8  >>\t  return inner()\n"
         "#0  outer @main.lua:5\n"
         "5  >>\t  return b\n"
         "#0  (trunk) @main.lua:12\n"
         "12  >>\tprint(x)\n"
         "2\n",
         Prompts(4)},
        {"next on a function's last line stops in a coroutine its caller resumes on the same line",
         "local co = coroutine.wrap(function()\n"
         "  local inside = 1\n"
         "  coroutine.yield()\n"
         "end)\n"
         "local function f()\n"
         "  return 1\n"
         "end\n"
         "adb()\n"
         "local x = f() + (co() or 0)\n"
         "print('after')\n",
         "i\nn\nc\n",
         "#0  (trunk) @main.lua:9\n"
         "9  >>\tlocal x = f() + (co() or 0)\n"
         "#0  f @main.lua:6\n"
         "6  >>\t  return 1\n"
         "#0  (trunk) @main.lua:2\n"
         "2  >>\t  local inside = 1\n"
         "after\n",
         Prompts(3)},
    });
}

// In-process: what each step arms, read from a native function that the
// script calls at a known depth. The hook is removed before the native
// function returns, so nothing stops.
class StepArmingTest : public OrvaneTest::HostTest {
protected:
    // State left by a step, copied out while the native function is still running: the thread's
    // hook mask and the debugger's two depth values.
    struct Armed {
        int mask;
        int depth;
        int targetDepth;
    };

    // A lua_CFunction has no room for an object, so the fixture is reached through the static
    // pointer. Each call creates a new debugger, so neither breakpoints nor depths of an earlier
    // case carry over. The readings must come after the step has armed the hook and before
    // lua_sethook clears it; later they would show a mask of 0 and no hook.
    static int Probe(lua_State* L) {
        StepArmingTest* test = current;
        Qel::COrvane* orvane = Qel::GetHostFromState(L);
        CLuaDebugger* debugger = orvane->CreateDebugger(L);
        // No chunk of that name is run here, so the breakpoint cannot stop anything. It only makes
        // the debugger hold one, which is enough to change the mask that a step out arms.
        if (test->withBreakPoint) debugger->BreakPoints().Add("@elsewhere.lua", 1);
        test->step(*debugger);
        test->armed = {lua_gethookmask(L), debugger->GetDepth(), debugger->GetTargetDepth()};
        test->hookIsOurs = lua_gethook(L) == Qel::LuaHook;
        lua_sethook(L, nullptr, 0, 0);
        return 0;
    }

    // Stores the step and the breakpoint choice where Probe finds them, then runs it as an
    // ordinary call from f. The levels are Probe, f and the chunk, which gives depth 3. If the
    // script failed before Probe ran, the expectation here would report it and the returned
    // readings would be those of the previous call.
    Armed ArmFromDepthThree(void (*arm)(CLuaDebugger&), bool breakPoint) {
        current = this;
        step = arm;
        withBreakPoint = breakPoint;
        lua_pushcfunction(L, Probe);
        lua_setglobal(L, "probe");
        EXPECT_EQ(RunLua("local function f() probe() end f()"), "");
        return armed;
    }

    // Borrowed pointer to the running fixture, set at the start of ArmFromDepthThree and not
    // cleared afterwards. Probe may only be called from a script started there.
    static StepArmingTest* current;
    // A plain function pointer, so the steps in the table must be lambdas without captures.
    void (*step)(CLuaDebugger&) = nullptr;
    bool withBreakPoint = false;
    bool hookIsOurs = false;
    // Starts as zeros; a depth of 0 cannot pass for the expected 3, so readings that were never
    // taken do not go unnoticed in the first case.
    Armed armed = {};
};

StepArmingTest* StepArmingTest::current = nullptr;

TEST_F(StepArmingTest, EachStepArmsItsMaskAndDepths) {
    struct Case {
        const char* name;
        void (*arm)(CLuaDebugger&);
        bool breakPoint;
        int mask;
        int targetDepth;
    };
    // The targets work as a limit on depth, counted from level 3: step in accepts any level with
    // INT_MAX, step over keeps the current level 3, and step out takes 3 - 1 = 2. A breakpoint
    // leaves the target alone but raises the mask of a step out from light to full, because a
    // breakpoint in a callee has to stop while the step is under way.
    const Case cases[] = {
        {"in", [](CLuaDebugger& d) { d.StepIn(); }, false, Qel::kFullHookMask, INT_MAX},
        {"over", [](CLuaDebugger& d) { d.StepOver(); }, false, Qel::kFullHookMask, 3},
        {"out", [](CLuaDebugger& d) { d.StepOut(); }, false, Qel::kLightHookMask, 2},
        {"out with a breakpoint", [](CLuaDebugger& d) { d.StepOut(); }, true, Qel::kFullHookMask, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // probe, f and the chunk are on the stack
        const Armed result = ArmFromDepthThree(c.arm, c.breakPoint);
        // The mask alone would not show whose hook is installed, so the function pointer is
        // compared too.
        EXPECT_TRUE(hookIsOurs);
        EXPECT_EQ(result.mask, c.mask);
        EXPECT_EQ(result.depth, 3);
        EXPECT_EQ(result.targetDepth, c.targetDepth);
    }
}

// Checks both halves of adb: it replaces the debugger object, and it arms a step out that ends in
// the function that called it.
TEST_F(HookTest, AdbMakesAFreshObjectWithAStepOut) {
    lua_getglobal(L, "adb");
    EXPECT_EQ(lua_tocfunction(L, -1), LuaDebugBreak);
    lua_pop(L, 1);
    Qel::COrvane* orvane = static_cast<Qel::COrvane*>(host);
    // Gives the host an older debugger with a breakpoint. If adb reused that object, the
    // breakpoint would survive and the step out would arm the full mask instead of the light one.
    orvane->CreateDebugger(L)->BreakPoints().Add("@gone.lua", 1);
    // Static because a lambda handed to Lua as a C function cannot capture. The start value -1 is
    // no hook mask, so a probe that never ran fails the comparison below.
    static int maskAfterAdb = -1;
    // adb's own level is on the stack while the step out is armed; the hook
    // is removed before anything can stop.
    lua_pushcfunction(L, [](lua_State* state) {
        // Called directly from C++, so it adds no Lua level: the probe stands in for adb's own
        // level. The stack is probe, f and chunk, hence depth 3 and target 2, which is f.
        LuaDebugBreak(state);
        maskAfterAdb = lua_gethookmask(state);
        lua_sethook(state, nullptr, 0, 0);
        return 0;
    });
    lua_setglobal(L, "probe");
    EXPECT_EQ(RunLua("local function f() probe() end f()"), "");
    CLuaDebugger* fresh = orvane->GetDebugger();
    // Has to be an assertion that ends the test, since the checks after it dereference the
    // pointer.
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->HasBreakPoints());
    EXPECT_EQ(maskAfterAdb, Qel::kLightHookMask);
    EXPECT_EQ(fresh->GetDepth(), 3);
    EXPECT_EQ(fresh->GetTargetDepth(), 2);
    EXPECT_EQ(fresh->GetLuaState(), L);
}

// With no step armed only line events can stop: continue hears of calls
// only until a function that holds a breakpoint line runs, and installs
// nothing without breakpoints. No step survives continue (a stop made while
// following a coroutine left one armed before, and continue stopped again).
TEST_F(HookTest, ContinueWatchesCallsOnlyWhenBreakpointsExist) {
    Qel::COrvane* orvane = static_cast<Qel::COrvane*>(host);
    CLuaDebugger* debugger = orvane->CreateDebugger(L);
    Qel::StopState stop = {0, -1, false};
    // A mask of 0 makes lua_sethook drop the function as well, so the thread starts with no hook.
    // The next checks then show that continue without breakpoints leaves it that way.
    lua_sethook(L, Qel::LuaHook, 0, 0);  // as a stop leaves the thread
    EXPECT_EQ(Qel::RunCommand(*debugger, stop, "c", nullptr), Qel::CommandOutcome::kResume);
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_EQ(lua_gethookmask(L), 0);
    // One breakpoint is enough to change the outcome: the same command now installs the hook, for
    // call events alone and not yet for lines.
    debugger->BreakPoints().Add("@a.lua", 1);
    EXPECT_EQ(Qel::RunCommand(*debugger, stop, "continue", nullptr), Qel::CommandOutcome::kResume);
    EXPECT_EQ(lua_gethook(L), Qel::LuaHook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL);
    // Leaves a step in armed in the debugger, with INT_MAX as its target. Clearing the thread's
    // hook on the next line does not touch that target, so continue itself has to reset it.
    debugger->StepIn();
    lua_sethook(L, Qel::LuaHook, 0, 0);
    EXPECT_EQ(Qel::RunCommand(*debugger, stop, "c", nullptr), Qel::CommandOutcome::kResume);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL);
    // Stack depths start at 0, so no level can satisfy a target of -1; this is the value that
    // stands for no armed step.
    EXPECT_EQ(debugger->GetTargetDepth(), -1);
    lua_sethook(L, nullptr, 0, 0);
    // Command names are case sensitive: "c" and "continue" resume, "Continue" is not recognised.
    EXPECT_EQ(Qel::RunCommand(*debugger, stop, "Continue", nullptr), Qel::CommandOutcome::kUnknown);
}

// Count events belong to the interrupts of other OS threads: one that
// reaches the hook is no invalid event; it gives the thread back the mask
// the console wants.
TEST_F(HookTest, CountEventsAreServedAsInterrupts) {
    Qel::COrvane* orvane = static_cast<Qel::COrvane*>(host);
    CLuaDebugger* debugger = orvane->CreateDebugger(L);
    debugger->StepOver();  // a step armed: events of other threads reach the engine
    // Replaces the mask that StepOver has just set with count events alone, one for each VM
    // instruction. The first instruction of the script then reaches the hook as a count event, and
    // no line or call event can restore the mask in its place.
    lua_sethook(L, Qel::LuaHook, LUA_MASKCOUNT, 1);
    EXPECT_EQ(RunLua("local x = 1"), "");
    // The full mask is the one that the armed step over asks for, so its return shows that the
    // hook took it from the debugger's state and did not just drop the count event.
    EXPECT_EQ(lua_gethookmask(L), Qel::kFullHookMask);
    lua_sethook(L, nullptr, 0, 0);
    // The count event must pass silently; a complaint about an unexpected event would leave a line
    // here.
    EXPECT_TRUE(log.lines.empty());
}

// A thread keeps the hook an earlier, since replaced object installed; its
// events reach the current object, whose breakpoint stops there.
TEST_F(HookTest, AHookOfAReplacedObjectReachesTheCurrentOne) {
    Qel::COrvane* orvane = static_cast<Qel::COrvane*>(host);
    orvane->CreateDebugger(L)->StepOver();  // installs LuaHook on L
    // lua_newthread copies the hook and its mask from L, so this has to come after StepOver and
    // before the second CreateDebugger. The new thread stays on L's stack, which keeps it from
    // being collected until the lua_pop below.
    lua_State* thread = lua_newthread(L);   // carries the hook
    CLuaDebugger* current = orvane->CreateDebugger(L);
    // The name must match the chunk name given to luaL_loadbuffer, with its leading =.
    current->BreakPoints().Add("=thread", 1);
    static CLuaDebugger* stoppedBy = nullptr;
    // Takes the place of the console for this test, so a stop needs no typed input. It records
    // which object was stopped; if nothing stops, stoppedBy remains null and the comparison with
    // current fails.
    Qel::SetStopHandler([](CLuaDebugger& debugger, Qel::StopReason, void*) {
        stoppedBy = &debugger;
        return true;
    }, nullptr);
    // The length 8 covers "return 1" without its terminating zero.
    luaL_loadbuffer(thread, "return 1", 8, "=thread");
    // Runs the chunk on the thread's own state, so that its inherited hook fires and not the one
    // of L. No results are asked for, so the returned 1 is dropped.
    EXPECT_EQ(lua_pcall(thread, 0, 0, 0), 0);
    // The handler is not tied to a Lua state and would stay in place for later tests, so it is
    // taken out as soon as the chunk has run.
    Qel::SetStopHandler(nullptr, nullptr);
    lua_pop(L, 1);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(stoppedBy, current);
    EXPECT_EQ(current->GetLuaState(), thread);  // the stop made it the debugged thread
}

using HookFallbackTest = DebuggerTest::TranscriptTest;

// Where the VM's call records cannot be read, continue watches every line
// of every thread, and says so once in the log: the breakpoints stop all the
// same, in a coroutine too.
TEST_F(HookFallbackTest, WithoutTheCallRecordsEveryLineIsWatched) {
    // Forces the fallback on a VM whose call records can be read. The switch is not tied to L, so
    // it is turned off again right after the run, before the checks.
    Qel::PretendRunningFunctionsUnreadable(true);
    const char* const script =
        "local co = coroutine.wrap(function()\n"  // 1
        "  local inside = 1\n"                    // 2
        "end)\n"                                  // 3
        "adb()\n"                                 // 4
        "local x = 1\n"                           // 5
        "co()\n"                                  // 6
        "local y = 2\n";                          // 7
    const std::string chunk = std::string("assert(loadstring([==[") + script + "]==], '@fb.lua'))()";
    EXPECT_EQ(RunWithInput(chunk, {"break 2", "break 7", "c", "c", "c"}), "");
    Qel::PretendRunningFunctionsUnreadable(false);
    EXPECT_EQ(out,
              "#0  (trunk) @fb.lua:5\nSource not available.\n"
              "#0  (trunk) @fb.lua:2\nSource not available.\n"
              "#0  (trunk) @fb.lua:7\nSource not available.\n");
    // The hook outlives the script, so the mask can still be read here; it holds line events
    // alone, where continue would otherwise begin with call events.
    EXPECT_EQ(lua_gethookmask(L), Qel::kLineHookMask);
    lua_sethook(L, nullptr, 0, 0);
    // Continue was given three times, yet the log holds a single line. The assertion also guards
    // the access to lines[0] after it.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("the debugger watches every line"), std::string::npos);
}

// GetStackDepth is tried from within a native function, which counts as a level itself, and from
// outside any call.
TEST_F(HookTest, GetStackDepthCountsActiveLevels) {
    lua_pushcfunction(L, [](lua_State* state) {
        lua_pushinteger(state, Qel::GetStackDepth(state));
        return 1;
    });
    lua_setglobal(L, "depth");
    EXPECT_EQ(Eval("depth()"), "2");  // depth and the chunk
    // The result goes through a local, so depth() is an ordinary call with the anonymous function
    // beneath it: depth, that function and the chunk make 3.
    EXPECT_EQ(Eval("(function() local d = depth() return d end)()"), "3");
    // With no call running, L has no active level, so the count is 0.
    EXPECT_EQ(Qel::GetStackDepth(L), 0);
}

}  // namespace
