// Breakpoint ordering and the set in-process; the break, bps and del
// commands end to end.
#include "debugger/breakpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session.h"

namespace {

using Qel::CBreakPoint;
using Qel::CBreakPointSet;

// Entries come in the set's own iteration order and with the names as stored, so comparing a
// listing checks order and spelling as well as content.
std::vector<std::string> Listing(const CBreakPointSet& set) {
    std::vector<std::string> entries;
    for (const CBreakPoint& breakPoint : set)
        entries.push_back(std::string(breakPoint.fileName) + ":" + std::to_string(breakPoint.line));
    return entries;
}

// The character rows would turn round under a plain byte comparison: '_' is 95 and 'B' is 66, but
// 'b' is 98; a backslash is 92, but '/' is 47, just below '0' at 48. As a signed char, "\xe4" is
// -28 and so comes before 'a'.
TEST(BreakPointOrderTest, LinesFirstThenNamesIgnoringCaseAndSlashKind) {
    struct Case { CBreakPoint a; CBreakPoint b; bool aLess; bool bLess; };
    const Case cases[] = {
        {{"@a.lua", 1}, {"@a.lua", 2}, true, false},
        {{"@z.lua", 1}, {"@a.lua", 2}, true, false},              // the line decides first
        {{"@a.lua", 4294967295u}, {"@a.lua", 1}, false, true},    // lines are unsigned
        {{"@a.lua", 3}, {"@b.lua", 3}, true, false},
        {{"@A.LUA", 3}, {"@a.lua", 3}, false, false},             // the same breakpoint
        {{"@Scripts\\AI.lua", 10}, {"@scripts/ai.lua", 10}, false, false},
        {{"@a", 1}, {"@ab", 1}, true, false},                     // the shorter name first
        {{"", 1}, {"@", 1}, true, false},
        {{"_", 1}, {"B", 1}, true, false},                        // 'B' compares as 'b'
        {{"\\", 1}, {"0", 1}, true, false},                       // '\\' compares as '/'
        {{"\xe4", 1}, {"a", 1}, true, false},                     // bytes are signed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.fileName) + " vs " + c.b.fileName);
        // Both directions are asked, since false both ways is what makes two breakpoints the same
        // one to the set.
        EXPECT_EQ(c.a < c.b, c.aLess);
        EXPECT_EQ(c.b < c.a, c.bLess);
    }
}

TEST(BreakPointSetTest, KeepsOneOfTheSameBreakpointUnderItsFirstName) {
    CBreakPointSet set;
    EXPECT_TRUE(set.Add("@a.lua", 10));
    // A duplicate still answers true, so the result does not tell whether the set grew; the
    // listing below shows that it did not, and that the first spelling stays.
    EXPECT_TRUE(set.Add("@A.LUA", 10));
    EXPECT_TRUE(set.Add("@a.lua", 10));
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"@a.lua:10"}));
    EXPECT_TRUE(set.Contains("@A.lua", 10));
    // The at sign is part of the name; folding covers case and slashes, not a missing first
    // character.
    EXPECT_FALSE(set.Contains("a.lua", 10));
    EXPECT_FALSE(set.Contains("@a.lua", 11));
}

TEST(BreakPointSetTest, ListsInOrderAndOwnsCopiesOfTheNames) {
    CBreakPointSet set;
    char typed[] = "@b.lua";
    set.Add(typed, 3);
    // Had the set kept the pointer, the listing would show "@x.lua:3".
    typed[1] = 'x';  // the caller's text changes after the add
    set.Add("@a.lua", 10);
    set.Add("@A.lua", 2);
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"@A.lua:2", "@b.lua:3", "@a.lua:10"}));
    EXPECT_TRUE(set.HasLine(3));
    EXPECT_TRUE(set.HasLine(10));
    EXPECT_FALSE(set.HasLine(4));
    EXPECT_FALSE(set.HasLine(0));
}

// Positions count from 1 in listing order, and those after a removed entry move down by one. A
// position outside the list answers false and leaves the set alone.
TEST(BreakPointSetTest, RemovesOnlyExistingPositions) {
    CBreakPointSet set;
    set.Add("@a.lua", 1);
    set.Add("@a.lua", 2);
    set.Add("@a.lua", 3);
    for (int position : {0, -1, 4, 1000}) {
        SCOPED_TRACE(position);
        EXPECT_FALSE(set.RemoveAt(position));
        EXPECT_EQ(set.Count(), 3u);
    }
    EXPECT_TRUE(set.RemoveAt(2));
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"@a.lua:1", "@a.lua:3"}));
    EXPECT_TRUE(set.RemoveAt(2));
    EXPECT_TRUE(set.RemoveAt(1));
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_FALSE(set.HasLine(1));
}

TEST(BreakPointSetTest, RemoveFileTakesEveryBreakpointOfThatFileOnly) {
    CBreakPointSet set;
    set.Add("@a.lua", 1);
    set.Add("@b.lua", 1);
    set.Add("@A.LUA", 70);
    set.Add("@b.lua", 70);
    set.Add("@a.lua", 5000);
    set.RemoveFile("@a.lua");
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"@b.lua:1", "@b.lua:70"}));
    EXPECT_TRUE(set.HasLine(70));
    EXPECT_FALSE(set.HasLine(5000));
    set.RemoveFile("@B.lua");
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_FALSE(set.HasLine(1));
}

// One bit per line up to 4096, so lines 64 apart are told apart; longer
// files are asked of the tree.
TEST(BreakPointSetTest, HasLineIsExactOnEveryLine) {
    CBreakPointSet set;
    set.Add("@a.lua", 3);
    set.Add("@a.lua", 4096);
    set.Add("@a.lua", 5000);
    for (unsigned int line : {3u, 4096u, 5000u}) EXPECT_TRUE(set.HasLine(line)) << line;
    // These would be mistaken for set lines if numbers wrapped: 67 is 3 + 64, 4099 is 3 + 4096 and
    // 5064 is 5000 + 64. 4095 and 4097 lie on either side of the last line that has a bit.
    for (unsigned int line : {67u, 3u + 4096u, 4095u, 4097u, 5064u, 0xFFFFFFFFu})
        EXPECT_FALSE(set.HasLine(line)) << line;
}

using BreakCommandTest = DebuggerTest::ConsoleSessionTest;

const char* const kCallsLocalFunction =
    "local function f()\n"
    "  return 1\n"
    "end\n"
    "adb()\n"
    "f()\n"
    "print('done')\n";

using DebuggerTest::Prompts;

TEST_F(BreakCommandTest, AddsListsNumbersAndDeletesBreakpoints) {
    const std::string needIndex = "Please supply breakpoint index.\n";
    ExpectSession({
        "every form of break and del",
        kCallsLocalFunction,
        "break 2\nbreak @main.lua:2\nbreak @MAIN.LUA:2\nbreak main.lua:2\nbreak\nbreak 25 extra\nbps\n"
        "del 0\ndel 9\ndel\ndel x\ndel 2\nbps\n"
        "break a.lua\nbreak a.lua:x\nbreak a.lua:\nc\nc\n",
        "#0  (trunk) @main.lua:5\n5  >>\tf()\n"
        "1\t@main.lua:2\n2\tmain.lua:2\n3\t@main.lua:5\n4\t@main.lua:25\n"
        "1\t@main.lua:2\n2\t@main.lua:5\n3\t@main.lua:25\n"
        "#0  f @main.lua:2\n2 B>>\t  return 1\n"
        "done\n",
        Prompts(10) + needIndex + Prompts(1) + needIndex + Prompts(3) +
            "Please supply filename and linenumber.\n" + Prompts(1) +
            "Please supply linenumber after filename.\n" + Prompts(1) +
            "Please supply linenumber after filename.\n" + Prompts(2),
    });
}

// A stop shows the chunk's own name, while bps shows the name as it was typed. In the last session
// bps prints nothing, as its one breakpoint was deleted.
TEST_F(BreakCommandTest, BreakpointsMatchChunkNamesWithTheAtSignIgnoringCaseAndSlashes) {
    scripts.WriteFile("sub/mod.lua", "local x = 1\nprint('mod', x)\n");
    const std::string script = "adb()\ndofile('sub/mod.lua')\nprint('end')\n";
    const std::string stop = "#0  (trunk) @main.lua:2\n2  >>\tdofile('sub/mod.lua')\n";
    ExpectSessions({
        {"without the at sign: never stops", script, "break sub/mod.lua:2\nc\n",
         stop + "mod\t1\nend\n", Prompts(2)},
        {"other case and backslashes: stops", script, "break @SUB\\Mod.LUA:2\nc\nbps\nc\n",
         stop + "#0  (trunk) @sub/mod.lua:2\n2 B>>\tprint('mod', x)\n1\t@SUB\\Mod.LUA:2\nmod\t1\nend\n",
         Prompts(4)},
        {"a breakpoint deleted before continue: no stop", script,
         "break @sub/mod.lua:2\ndel 1\nbps\nc\n", stop + "mod\t1\nend\n", Prompts(4)},
    });
}

// Past the line bits the hook asks the tree: the line of another file's
// breakpoint passes, this file's stops.
TEST_F(BreakCommandTest, ABreakpointPastLine4096Stops) {
    std::string script = "adb()\n";
    for (int line = 2; line < 5000; ++line) script += "v = " + std::to_string(line) + "\n";
    script += "print('line 5000')\n";
    ExpectSession({"line 5000", script, "break 5000\nbreak @other.lua:4936\nc\nc\n",
                   "#0  (trunk) @main.lua:2\n2  >>\tv = 2\n"
                   "#0  (trunk) @main.lua:5000\n5000 B>>\tprint('line 5000')\nline 5000\n",
                   Prompts(4)});
}

}  // namespace
