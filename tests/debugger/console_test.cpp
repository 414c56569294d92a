// The console end to end: reading commands, the help text, input that ends,
// quit, and the console at a script error in debug mode.
#include <gtest/gtest.h>

#include <string>

#include "session.h"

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

// The help text as the console must write it, byte for byte, in the
// encoding of the build's texts.
#if defined(ORVANE_TEXTS_GBK)
const char* const kHelpText =
    "continue/c                        \xbc\xcc\xd0\xf8\xd6\xb4\xd0\xd0\n"
    "next/n                            \xd6\xb4\xd0\xd0\xcf\xc2\xd2\xbb\xd0\xd0\n"
    "in/i                              \xcc\xf8\xbd\xf8\n"
    "out/o                             \xcc\xf8\xb3\xf6\n"
    "list/l                            \xc1\xd0\xb3\xf6\xb8\xbd\xbd\xfc\xbc\xb8\xd0\xd0\xb4\xfa\xc2\xeb\n"
    "backtrace/bt                      \xc1\xd0\xb3\xf6\xb5\xf7\xd3\xc3\xb6\xd1\xd5\xbb\n"
    "frame/f n                         \xd7\xaa\xb5\xbd\xb5\xdan\xb2\xe3\xb6\xd1\xd5\xbb\n"
    "print/p v                         \xb4\xf2\xd3\xa1v\xb5\xc4\xd6\xb5\n"
    "load/lo file                      \xd4\xd8\xc8\xeb\xbb\xf2\xd6\xd8\xd0\xc2\xd4\xd8\xc8\xeb"
    "\xb2\xa2\xd6\xb4\xd0\xd0\xd6\xb8\xb6\xa8\xce\xc4\xbc\xfe\n"
    "break file:line                   \xc9\xe8\xd6\xc3\xb6\xcf\xb5\xe3\n"
    "del n                             \xc8\xa1\xcf\xfb\xb6\xcf\xb5\xe3\n"
    "breakpoints/bps                   \xcf\xd4\xca\xbe\xcb\xf9\xd3\xd0\xb5\xc4\xb6\xcf\xb5\xe3\n"
    "ldb                               \xbd\xf8\xc8\xeblua\xd7\xd4\xbc\xba\xb5\xc4"
    "debug\xc4\xa3\xca\xbd\n"
    "help                              \xb4\xf2\xd3\xa1\xb0\xef\xd6\xfa\n";
#else
// This branch and the GBK one must keep the same entries in the same order. Pad each command to 34
// characters so that its description starts at column 35. In the GBK text, split the literal where
// a hex escape precedes a letter from a to f, as before debug, or the escape would swallow that
// letter.
const char* const kHelpText =
    "continue/c                        继续执行\n"
    "next/n                            执行下一行\n"
    "in/i                              跳进\n"
    "out/o                             跳出\n"
    "list/l                            列出附近几行代码\n"
    "backtrace/bt                      列出调用堆栈\n"
    "frame/f n                         转到第n层堆栈\n"
    "print/p v                         打印v的值\n"
    "load/lo file                      载入或重新载入并执行指定文件\n"
    "break file:line                   设置断点\n"
    "del n                             取消断点\n"
    "breakpoints/bps                   显示所有的断点\n"
    "ldb                               进入lua自己的debug模式\n"
    "help                              打印帮助\n";
#endif

TEST_F(ConsoleTest, HelpListsTheCommandsWithDescriptionsAtColumn35) {
    // The second prompt shows that help leaves the script stopped until c.
    ExpectSession({"help", kScript, "help\nc\n", kStop + kHelpText + "three\nfour\n", Prompts(2)});
}

TEST_F(ConsoleTest, ReadsOneCommandPerLineAndAnswersUnknownWords) {
    // The 1023 x characters form one unknown word, and the c left over is then read as a command
    // of its own, which continues the script.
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
        // The c after the quitting word is a probe: if the process lived on, three and four would
        // appear in the output along with a second prompt.
        ExpectSession({word, kScript, std::string(word) + "\nc\n", kStop, Prompts(1), 0});
    }
    // Quitting gives status 0 even when the script has failed, whereas continuing from an error
    // ends with status 1. Level 0 in the error call keeps the position out of the message.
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
    // The console opens in the error handler, before the stack unwinds, so the selected frame at
    // first is a C function with no source to list.
    const std::string atError = "main.lua:2: boom 1\n#0  (trunk) =[C]\nSource not available.\n";
    // Frame 0 is the handler and frame 1 is error, so explode is frame 2. Selecting it makes its
    // parameter v visible, and p v prints 1.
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
    // The script itself finishes normally, but the earlier failure of the -e chunk still decides
    // the exit status.
    EXPECT_EQ(result.exitStatus, 1);
}

// Stopping at adb() does not depend on debug mode: the output and the single prompt are those of
// an ordinary session, and the status is 0 because no error occurs.
TEST_F(ConsoleTest, AdbOpensTheConsoleInReportModeToo) {
    const OrvaneTest::ProcessResult result = RunScript(kScript, "c\n", {"--report"});
    EXPECT_EQ(result.out, kStop + "three\nfour\n");
    EXPECT_EQ(result.err, Prompts(1));
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
