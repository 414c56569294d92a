// Source lines and listings: the line display in-process (also through the
// runtime's file callbacks), and the list command end to end.
#include "debugger/source_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "session.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "transcript.h"

namespace {

using DebuggerTest::Prompts;

// Neither slash has priority: in "C:\\x/y\\z.lua" the last one is a backslash and "z.lua" remains.
// A path that ends in a slash gives an empty name, not the directory.
TEST(GetFileNameTest, KeepsWhatFollowsTheLastSlashOfEitherKind) {
    struct Case { const char* path; const char* name; };
    const Case cases[] = {
        {"a/b/c.lua", "c.lua"}, {"a\\b\\c.lua", "c.lua"}, {"C:\\x/y\\z.lua", "z.lua"},
        {"c.lua", "c.lua"},     {"dir/", ""},             {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Qel::GetFileName(c.path), c.name);
    }
}

// Captures standard output around this one call, so the returned text is exactly what the line
// display wrote. A caller that passes no result checks the text alone.
std::string Shown(const std::string& path, int line, bool isCurrent, bool hasBreakPoint,
                  bool* result = nullptr) {
    testing::internal::CaptureStdout();
    const bool shown = Qel::PrintSourceLine(path.c_str(), line, isCurrent, hasBreakPoint);
    if (result != nullptr) *result = shown;
    return testing::internal::GetCapturedStdout();
}

TEST(PrintSourceLineTest, ShowsALineWithItsMarkers) {
    OrvaneTest::TempDir directory;
    const std::string path = directory.WriteFile("sub/f.lua", "one\r\ntwo\nthree");
    struct Case { int line; bool isCurrent; bool hasBreakPoint; const char* out; bool result; };
    // The out of range message names the line after the last one, not the line asked for: 99 is
    // reported as 4, just as 4 is. Markers are not printed with it.
    const Case cases[] = {
        {1, false, false, "1  \tone\n", true},  // the carriage return ends the text
        {2, false, true, "2 B\ttwo\n", true},
        {3, true, false, "3  >>\tthree\n", true},
        {3, true, true, "3 B>>\tthree\n", true},
        {4, false, false, "Line number 4 out of range; f.lua has 3 lines.\n", false},
        {99, true, true, "Line number 4 out of range; f.lua has 3 lines.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts as the opposite of what is expected, so the check below cannot pass on a value
        // that was never written.
        bool result = !c.result;
        EXPECT_EQ(Shown(path, c.line, c.isCurrent, c.hasBreakPoint, &result), c.out);
        EXPECT_EQ(result, c.result);
    }
}

TEST(PrintSourceLineTest, FilesThatCannotBeShown) {
    OrvaneTest::TempDir directory;
    const std::string empty = directory.WriteFile("empty.lua", "");
    const std::string script = directory.WriteFile("s.lua", "#!/usr/bin/lua\nprint(1)\n");
    // A hex escape swallows every hex digit that follows it. L is not one, so the first byte ends
    // where it should; keep this in mind when changing the text.
    const std::string compiled = directory.WriteFile("c.luac", "\x1bLua\x51");
    bool result = false;
    EXPECT_EQ(Shown(empty, 1, false, false, &result), "1  \t\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(Shown(empty, 2, false, false), "Line number 2 out of range; empty.lua has 1 lines.\n");
    EXPECT_EQ(Shown(script, 2, true, false, &result), script + "\t2(can not support binary file)\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(Shown(compiled, 7, false, false), compiled + "\t7(can not support binary file)\n");
    // result is still true from the script above, so the false checked next was written by this
    // call.
    EXPECT_EQ(Shown(directory.path() + "/absent.lua", 1, false, false, &result),
              "Source not available.\n");
    EXPECT_FALSE(result);
}

// The file is rewritten between two displays of the same line; a copy kept from the first would
// print "old" again.
TEST(PrintSourceLineTest, ReadsAfreshForEveryLine) {
    OrvaneTest::TempDir directory;
    const std::string path = directory.WriteFile("f.lua", "old\n");
    EXPECT_EQ(Shown(path, 1, false, false), "1  \told\n");
    directory.WriteFile("f.lua", "new\n");
    EXPECT_EQ(Shown(path, 1, false, false), "1  \tnew\n");
}

TEST(PrintSourceLineTest, ReadsThroughTheInstalledFileCallbacks) {
    // The strings are declared outside the block so that they can be checked after the store is
    // gone; both displays have to run while it exists.
    std::string second, missing;
    {
        // Files served by installed callbacks, as the packed-file mode does.
        OrvaneTest::MemoryFiles store;
        store.files["packed/ai.lua"] = "served\nby callbacks\n";
        second = Shown("packed/ai.lua", 2, true, false);
        missing = Shown("packed/none.lua", 1, false, false);
    }
    EXPECT_EQ(second, "2  >>\tby callbacks\n");
    EXPECT_EQ(missing, "Source not available.\n");
}

// The list command on a 40-line file whose last line ends with a newline;
// the script stops at line 3.
class ListCommandTest : public DebuggerTest::ConsoleSessionTest {
protected:
    static std::string LineText(int line) {
        if (line == 1) return "-- forty lines";
        if (line == 2) return "adb()";
        return "local v" + std::to_string(line) + " = " + std::to_string(line);
    }
    static std::string Script() {
        std::string script;
        for (int line = 1; line <= 40; ++line) script += LineText(line) + "\n";
        return script;
    }
    // Lines first to last as the listing shows them, line 3 being current.
    static std::string Lines(int first, int last, int breakLine = 0) {
        // Lines(41, 41) gives "41  \t" and no text. The default breakLine of 0 matches no line, so
        // no B appears.
        std::string shown;
        for (int line = first; line <= last; ++line) {
            shown += std::to_string(line) + " " + (line == breakLine ? "B" : " ") +
                     (line == 3 ? ">>" : "") + "\t" + (line <= 40 ? LineText(line) : "") + "\n";
        }
        return shown;
    }
    // The number is 42 whatever was asked, one past the 41 lines: "l 100" and "l 2147483647"
    // expect this same text.
    static std::string OutOfRange() { return "Line number 42 out of range; main.lua has 41 lines.\n"; }
    const std::string stop = "#0  (trunk) @main.lua:3\n" + Lines(3, 3);
};

TEST_F(ListCommandTest, TheWindowMovesOnAndBack) {
    ExpectSessions({
        {"onwards to the end", Script(), "list\nl\nl\nl\nl\nc\n",
         stop + Lines(1, 10) + Lines(11, 25) + Lines(26, 40) + Lines(41, 41) + OutOfRange() +
             OutOfRange(),
         Prompts(6)},
        {"back after running out, then back again", Script(), "l 40\nl\nl -\nl -\nc\n",
         stop + Lines(33, 41) + OutOfRange() + OutOfRange() + Lines(27, 41) + Lines(12, 26),
         Prompts(5)},
        {"a line far out, then the start of the file", Script(), "l 100\nl 1\nl back\nc\n",
         stop + OutOfRange() + Lines(1, 8) + Lines(1, 14), Prompts(4)},
        {"the largest line number", Script(), "l 2147483647\nl\nl -\nc\n",
         stop + OutOfRange() + OutOfRange() + OutOfRange(), Prompts(4)},
        {"breakpoint markers", Script(), "break 5\nbreak 3\nl\nc\nc\n",
         "#0  (trunk) @main.lua:3\n" + Lines(3, 3) +
             // the current line carries both markers
             Lines(1, 2) + "3 B>>\tlocal v3 = 3\n" + Lines(4, 10, 5) +
             "#0  (trunk) @main.lua:5\n5 B>>\tlocal v5 = 5\n",
         Prompts(5)},
        {"nl lists, then steps", Script(), "nl\nc\n",
         stop + Lines(1, 10) + "#0  (trunk) @main.lua:4\n4  >>\tlocal v4 = 4\n", Prompts(2)},
    });
}

TEST_F(ListCommandTest, AScriptStartingWithHashBangIsNotListed) {
    const std::string script = "#!/usr/bin/env lua\nadb()\nlocal x = 1\nprint(x)\n";
    std::string binary;
    for (int line = 1; line <= 10; ++line)
        binary += "main.lua\t" + std::to_string(line) + "(can not support binary file)\n";
    ExpectSession({"#!", script, "l\nc\n",
                   "#0  (trunk) @main.lua:3\nmain.lua\t3(can not support binary file)\n" + binary +
                       "1\n",
                   Prompts(2)});
}

TEST_F(ListCommandTest, APackedScriptIsListedFromItsArchive) {
    // The loose copy differs, to show that the listing reads the archive.
    ASSERT_TRUE(OrvaneTest::WriteZip(scripts.path() + "/game.zip", {{"main.lua", Script()}}));
    const OrvaneTest::ProcessResult result =
        RunScript("-- the loose copy\nadb()\nprint('loose')\n", "list\nc\n", {"--pack", "game.zip"});
    EXPECT_EQ(result.out, stop + Lines(1, 10));
    EXPECT_EQ(result.err, Prompts(2));
    EXPECT_EQ(result.exitStatus, 0);
}

using EmptyChunkNameTest = DebuggerTest::TranscriptTest;

// A chunk named "" has no first character to skip: the listing names no
// file and reads nothing past the name.
TEST_F(EmptyChunkNameTest, ShowsNoSourceAndOpensNothing) {
    // Records the files opened through the callbacks, so an attempt to open one is noticed even
    // though the output would look the same.
    OrvaneTest::MemoryFiles store;
    EXPECT_EQ(RunWithInput("assert(loadstring('adb()\\nlocal x = 1', ''))()", {"list", "c"}), "");
    // The first "Source not available." belongs to the stop, the second to the list command.
    EXPECT_EQ(out, "#0  (trunk) \nSource not available.\nSource not available.\n");
    EXPECT_EQ(err, "(adb) (adb) ");
    // front() is evaluated only when the check fails, and then there is an entry to name.
    EXPECT_TRUE(store.opened.empty()) << store.opened.front();
}

}  // namespace
