// What scripts' globals do while a client is attached: print's text goes to
// the client and its arguments to the print the game had, and everything
// is given back when the client leaves.
#include "session_fixture.h"

namespace {

using OrvaneTest::Json;

class ScriptCaptureTest : public OrvaneTest::DebugSessionTest {};

// The game replaces print before the client comes (the fixture's first
// client came with the first script run, so a second one is attached).
TEST_F(ScriptCaptureTest, PrintReachesTheGamesOwnPrintAndTheClient) {
    Request("disconnect");
    ASSERT_EQ(RunLua("seen = {}\n"
                     "gamePrint = function(...) seen[#seen + 1] = table.concat({...}, ',') end\n"
                     "print = gamePrint\n"),
              "");
    link.Connect();
    Configure();
    host->DoString("print('hello', 1, '\\214\\208')");
    EXPECT_EQ(Eval("seen[1]"), "hello,1,\xD6\xD0");
    const Json output = NextEvent("output");
    ASSERT_FALSE(output.is_null());
    EXPECT_EQ(output["body"]["category"], "stdout");
    EXPECT_EQ(output["body"]["output"], "hello\t1\t\\xD6\\xD0\n");
    Request("disconnect");
    EXPECT_EQ(Eval("print == gamePrint"), "true");
    EXPECT_EQ(Eval("pcall == coroutine.running and 'replaced' or 'base'"), "base");
}

}  // namespace
