// The console end to end: reading commands, the help text, input that ends,
// quit, and the console at a script error in debug mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session.h"
#include "texts/texts.h"

namespace {

using DebuggerTest::Prompts;

using ConsoleTest = DebuggerTest::ConsoleSessionTest;

const char* const kScript =
    "local t = {1, 2}\n"    // 1
    "adb()\n"               // 2
    "print('three')\n"      // 3
    "print('four')\n";      // 4

const std::string kStop = "#0  (trunk) @main.lua:3\n3  >>\tprint('three')\n";
const std::string kInvalid = "Invalid command!\n";

TEST_F(ConsoleTest, HelpListsTheCommandsWithDescriptionsAtColumn35) {
    std::string help;
    for (int entry = 0; entry < Qel::Texts::kHelpEntryCount; ++entry) {
        const Qel::Texts::HelpEntry& line = Qel::Texts::kHelpEntries[entry];
        help += line.commandWords + std::string(34 - std::strlen(line.commandWords), ' ') +
                line.description + "\n";
    }
    EXPECT_EQ(Qel::Texts::kHelpEntryCount, 14);
    EXPECT_EQ(help.substr(0, help.find('\n') + 1),
              "continue/c                        " + std::string(Qel::Texts::kHelpEntries[0].description) + "\n");
    ExpectSession({"help", kScript, "help\nc\n", kStop + help + "three\nfour\n", Prompts(2)});
}

TEST_F(ConsoleTest, ReadsOneCommandPerLineAndAnswersUnknownWords) {
    const std::string longLine = std::string(1023, 'x') + "c\n";  // split after 1023 bytes
    ExpectSessions({
        {"case variants and unknown words", kScript, "Help\nNEXT\nC\nfoo\nc\n", kStop + "three\nfour\n",
         Prompts(1) + kInvalid + Prompts(1) + kInvalid + Prompts(1) + kInvalid + Prompts(1) +
             kInvalid + Prompts(1)},
        {"empty and blank lines are ignored", kScript, "\n  \t \n\nc\n", kStop + "three\nfour\n",
         Prompts(4)},
        {"tabs separate, and words after the argument are dropped", kScript,
         "p\tt.2 ignored\n\tc   extra words\n", kStop + "2\nthree\nfour\n", Prompts(2)},
        {"a line longer than the buffer is read in two parts", kScript, longLine,
         kStop + "three\nfour\n", Prompts(1) + kInvalid + Prompts(1)},
        {"the next command comes from the next line, not the rest of this one", kScript,
         "bps c\nn\nc\n", kStop + "three\n#0  (trunk) @main.lua:4\n4  >>\tprint('four')\nfour\n",
         Prompts(3)},
    });
}

TEST_F(ConsoleTest, EndOfInputLetsTheScriptRunOn) {
    ExpectSessions({
        {"no input at all", kScript, "", kStop + "three\nfour\n", Prompts(1)},
        {"input ends during a step", kScript, "n\n",
         kStop + "three\n#0  (trunk) @main.lua:4\n4  >>\tprint('four')\nfour\n", Prompts(2)},
    });
}

TEST_F(ConsoleTest, QuitEndsTheProcessWithStatusZero) {
    for (const char* word : {"quit", "exit", "q"}) {
        ExpectSession({word, kScript, std::string(word) + "\nc\n", kStop, Prompts(1), 0});
    }
    ExpectSession({"quit at an error", "error('boom', 0)\nprint('not reached')\n", "q\n",
                   "boom\n#0  (trunk) =[C]\nSource not available.\n", Prompts(1), 0});
}

TEST_F(ConsoleTest, AScriptErrorInDebugModeOpensTheConsoleAndTheHostGoesOn) {
    const char* script =
        "local function explode(v)\n"   // 1
        "  error('boom ' .. v)\n"       // 2
        "end\n"                         // 3
        "explode(1)\n"                  // 4
        "print('not reached')\n";       // 5
    const std::string atError = "main.lua:2: boom 1\n#0  (trunk) =[C]\nSource not available.\n";
    ExpectSession({"error in a function", script, "bt\nf 2\np v\nc\n",
                   atError +
                       "#0  (trunk) =[C]\n#1  error =[C]\n#2  explode @main.lua:2\n#3  (trunk) @main.lua:4\n"
                       "#2  explode @main.lua:2\n2  >>\t  error('boom ' .. v)\n"
                       "1\n",
                   Prompts(4), 1});  // the runner's status after a script error

    // After the console, the failed chunk's protected call ends and the
    // runner goes on with the script.
    const OrvaneTest::ProcessResult result =
        RunScript("print('script runs')\n", "c\n", {"-e", "error('in a chunk', 0)"});
    EXPECT_EQ(result.out, "in a chunk\n#0  (trunk) =[C]\nSource not available.\nscript runs\n");
    EXPECT_EQ(result.err, Prompts(1));
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(ConsoleTest, AdbOpensTheConsoleInReportModeToo) {
    const OrvaneTest::ProcessResult result = RunScript(kScript, "c\n", {"--report"});
    EXPECT_EQ(result.out, kStop + "three\nfour\n");
    EXPECT_EQ(result.err, Prompts(1));
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
