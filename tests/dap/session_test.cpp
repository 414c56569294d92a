// The session's protocol plumbing, played in process: every request gets
// exactly one response, broken messages never end the game or a stop, the
// order of what a client sees, and what a departure clears.
#include "session_fixture.h"

#include "debugger/dap/debug_server.h"

namespace {

using OrvaneTest::Json;

class SessionTest : public OrvaneTest::DebugSessionTest {};

const char* const kLoop =
    "local total = 0\n"           // 1
    "for i = 1, 3 do\n"           // 2
    "  total = total + i\n"       // 3
    "end\n"                       // 4
    "finished = total\n";         // 5

// Messages that are no proper request, or a request the server cannot
// serve: each gets one error response with a message, with its seq where
// it has a whole-number one.
struct BrokenMessage {
    const char* body;
    long long requestSeq;
};

const BrokenMessage kBrokenMessages[] = {
    {R"({"seq":11,"type":1,"command":"initialize"})", 11},
    {R"({"seq":12,"command":"threads"})", 12},
    {R"({"seq":"13","type":"request","command":"threads"})", 0},
    {R"({"type":"request","command":"threads"})", 0},
    {R"({"seq":14.5,"type":"request","command":"threads"})", 0},
    {R"({"seq":15,"type":"request"})", 15},
    {R"({"seq":16,"type":"request","command":7})", 16},
    {R"({"seq":17,"type":"request","command":"threads","arguments":[1]})", 17},
    {R"({"seq":18,"type":"request","command":"initialize"})", 18},
    {R"({"seq":19,"type":"request","command":"explode"})", 19},
    {R"({"seq":20,"type":"request","command":"variables"})", 20},
    {R"({"seq":21,"type":"request","command":"variables","arguments":{"variablesReference":"1"}})", 21},
    {R"({"seq":22,"type":"request","command":"evaluate","arguments":{}})", 22},
    {R"({"seq":23,"type":"request","command":"setVariable","arguments":{"variablesReference":1}})", 23},
    {R"({"seq":24,"type":"request","command":"scopes","arguments":{"frameId":-2147483648}})", 24},
    {R"({"seq":25,"type":"request","command":"scopes","arguments":{"frameId":2147483648}})", 25},
    {R"({"seq":26,"type":"request","command":"scopes","arguments":{"frameId":1.5}})", 26},
    {R"({"seq":27,"type":"request","command":"scopes","arguments":{"frameId":999999}})", 27},
    {R"({"seq":28,"type":"request","command":"setBreakpoints","arguments":{"source":7}})", 28},
    {R"({"seq":29,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"x.lua"},"breakpoints":[{"line":0}]}})", 29},
    {R"({"seq":30,"type":"request","command":"stackTrace","arguments":{"startFrame":-1}})", 30},
    {R"({"seq":31,"type":"request","command":"completions","arguments":{"text":"a"}})", 31},
    {R"({"seq":32,"type":"request","command":"source","arguments":{"sourceReference":99}})", 32},
    {R"({"seq":33,"type":"request","command":"evaluate","arguments":{"expression":"x","frameId":"top"}})", 33},
    {R"({"seq":34,"type":"request","command":"threads","arguments":{"x":)" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}})", 34},
};

// Sent while the script is stopped, so that the requests that need a stop
// get to their arguments; afterwards the stop still serves and resumes.
TEST_F(SessionTest, EveryBrokenRequestGetsOneErrorResponseAndTheStopGoesOn) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {3}}});
    StartScript("loop.lua");
    const Json frames = Stopped("breakpoint");
    ASSERT_FALSE(frames.empty());
    for (const BrokenMessage& broken : kBrokenMessages) {
        SCOPED_TRACE(broken.body);
        const std::size_t before = SendRaw(broken.body);
        Request("threads");  // after it, the broken one was handled
        const std::vector<Json> responses = ResponsesTo(broken.requestSeq, before);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_FALSE(responses[0]["success"].get<bool>());
        EXPECT_FALSE(responses[0]["message"].get<std::string>().empty());
    }
    // The stop is as it was: the same frames, and it resumes.
    EXPECT_EQ(Request("stackTrace", {{"threadId", 1}})["body"]["stackFrames"], frames);
    EXPECT_TRUE(Request("continue", {{"threadId", 1}})["success"].get<bool>());
    Stopped("breakpoint");
    Request("setBreakpoints", {{"source", {{"path", ScriptPath("loop.lua")}}}, {"breakpoints", Json::array()}});
    Request("continue", {{"threadId", 1}});
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Eval("finished"), "6");
}

// Each request of a conversation is answered once, and the answers come
// in the order of the requests.
TEST_F(SessionTest, RequestsAreAnsweredOnceInOrder) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {3}}});
    for (const Json& message : Messages()) {
        if (message["type"] != "response") continue;
        EXPECT_EQ(ResponsesTo(message["request_seq"]).size(), 1u) << message.dump();
    }
    long long last = 0;
    for (const Json& message : Messages()) {
        if (message["type"] != "response") continue;
        EXPECT_GT(message["request_seq"].get<long long>(), last);
        last = message["request_seq"];
    }
}

// Nothing precedes initialize's response (the log line of the arrival is
// not sent), initialize comes once, and a script error reaches the client
// as error output even with no exception filter set.
TEST_F(SessionTest, InitializeComesFirstAndOnceAndErrorsAreOutput) {
    const Json first = Request("initialize");
    EXPECT_EQ(first["seq"], 1);
    EXPECT_TRUE(first["body"]["supportsCompletionsRequest"].get<bool>());
    EXPECT_EQ(Messages()[0]["command"], "initialize");
    EXPECT_EQ(Request("initialize")["message"], "initialize was sent already");
    Request("attach");
    Request("configurationDone");
    host->DoString("error('a \\214\\208 failure')");
    const Json output = NextEvent("output");
    ASSERT_FALSE(output.is_null());
    EXPECT_EQ(output["body"]["category"], "stderr");
    EXPECT_NE(output["body"]["output"].get<std::string>().find("a \\xD6\\xD0 failure"), std::string::npos);
}

// A client that leaves takes its breakpoints with it: the next one, which
// sets none, is not stopped by them.
TEST_F(SessionTest, ADepartureClearsTheBreakpoints) {
    WriteScript("loop.lua", kLoop);
    Configure({{"loop.lua", {3}}});
    EXPECT_TRUE(Request("disconnect")["success"].get<bool>());
    link.Connect();
    Qel::Dap::ServeDebugClient();
    Configure();
    StartScript("loop.lua");
    ASSERT_TRUE(WaitForScript());
    EXPECT_EQ(Eval("finished"), "6");
    for (const Json& message : Messages()) EXPECT_NE(message.value("event", ""), "stopped");
}

// terminate ends the session with the terminated event; the game goes on.
TEST_F(SessionTest, TerminateSendsTerminated) {
    Configure();
    EXPECT_TRUE(Request("terminate")["success"].get<bool>());
    EXPECT_FALSE(NextEvent("terminated").is_null());
    EXPECT_TRUE(link.IsClientGone());
    EXPECT_EQ(Eval("1 + 1"), "2");
}

// The process's end: exited with its status, then terminated.
TEST_F(SessionTest, TheEndSaysExitedWithTheStatusThenTerminated) {
    Configure();
    const int status = 1;
    Qel::Dap::StopDebugServer(&status);
    std::vector<std::string> events;
    for (const Json& message : Messages()) {
        if (message["type"] == "event" && message["event"] != "initialized") events.push_back(message["event"]);
        if (message.value("event", "") == "exited") {
            EXPECT_EQ(message["body"]["exitCode"], 1);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"exited", "terminated"}));
}

}  // namespace
