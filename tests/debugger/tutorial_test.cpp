// The tutorial in docs/debugger.md stays true: its script is run through
// the real runner with the tutorial's commands, and the terminal transcript
// (output and error in one stream, each command after its prompt) must be
// the one the page shows. ORVANE_UPDATE_DOCS=1 rewrites the page's copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"
#include "support/process.h"

namespace {

const char* const kPage = ORVANE_SOURCE_DIR "/docs/debugger.md";

const std::vector<std::string> kCommands = {
    "list", "break 15", "bps", "c", "bt", "p self.hp", "p self.pos.x", "n", "p self.hp",
    "f 1", "p turn", "del 1", "c", "bt", "f 2", "p damage", "p self.name", "c",
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text between "<!-- begin NAME -->\n```lang\n" and "```\n<!-- end NAME -->";
// begin and end are set to its place in page (npos when missing).
std::string FencedBlock(const std::string& page, const std::string& name,
                        std::string::size_type& begin, std::string::size_type& end) {
    const std::string::size_type marker = page.find("<!-- begin " + name + " -->\n");
    begin = marker == std::string::npos ? marker : page.find('\n', page.find("```", marker)) + 1;
    end = begin == std::string::npos ? begin : page.find("```\n<!-- end " + name + " -->", begin);
    if (end == std::string::npos) return std::string();
    return page.substr(begin, end - begin);
}

// What a terminal shows: each command after the prompt that read it.
std::string Transcript(const std::string& output, const std::vector<std::string>& commands) {
    const std::string prompt = "(adb) ";
    std::string shown = "$ orvane game.lua\n";
    std::size_t next = 0;
    std::string::size_type from = 0;
    for (std::string::size_type at; (at = output.find(prompt, from)) != std::string::npos;) {
        shown += output.substr(from, at - from) + prompt;
        if (next < commands.size()) shown += commands[next++] + "\n";
        from = at + prompt.size();
    }
    return shown + output.substr(from);
}

using TutorialTest = DebuggerTest::ConsoleSessionTest;

TEST_F(TutorialTest, ThePagesTranscriptIsARealRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "the page shows a Linux terminal";
#endif
    std::string page = ReadFile(kPage);
    std::string::size_type begin, end;
    const std::string script = FencedBlock(page, "game.lua", begin, end);
    ASSERT_FALSE(script.empty()) << kPage;
    const std::string shown = FencedBlock(page, "transcript", begin, end);
    ASSERT_NE(end, std::string::npos);

    scripts.WriteFile("game.lua", script);
    std::string input;
    for (const std::string& command : kCommands) input += command + "\n";
    // One stream, as on a terminal: the console flushes its output before it
    // writes to the error stream, so the order survives the pipe.
    const OrvaneTest::ProcessResult run = OrvaneTest::RunProcess(
        "/bin/sh", {"-c", "exec \"$0\" --log-dir \"$1\" game.lua 2>&1",
                    OrvaneTest::BuiltProgram("orvane"), logs.path()},
        input, scripts.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string transcript = Transcript(run.out, kCommands);

    if (std::getenv("ORVANE_UPDATE_DOCS") != nullptr && transcript != shown) {
        page.replace(begin, end - begin, transcript);
        std::ofstream(kPage, std::ios::binary) << page;
        return;
    }
    EXPECT_EQ(transcript, shown) << "run with ORVANE_UPDATE_DOCS=1 to rewrite " << kPage;
}

}  // namespace
