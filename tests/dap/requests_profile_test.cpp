// The profiling requests of the editor's "Start profiling" and "Stop
// profiling": a profile of the game while it runs, answered as a V8 CPU
// profile; the statuses of the profiler as error responses.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"

namespace {

using OrvaneTest::DebugSessionTest;
using OrvaneTest::Json;

class ProfileRequestsTest : public DebugSessionTest {};

// A script that spins 50 ms in Spin, with a stop in between: the profile
// holds Spin, and the stop as a span and not as script time.
TEST_F(ProfileRequestsTest, StopProfileAnswersWithTheGamesCpuProfile) {
    WriteScript("spin.lua",
                "function Spin()\n"
                "  local stop = os.clock() + 0.05\n"
                "  while os.clock() < stop do end\n"
                "end\n"
                "Spin()\n"
                "done = true\n");
    Configure({{"spin.lua", {6}}});
    EXPECT_TRUE(Request("orvane/startProfile", {{"sampleRate", 1000}})["success"].get<bool>());
    const Json again = Request("orvane/startProfile");
    EXPECT_FALSE(again["success"].get<bool>());
    EXPECT_EQ(again["message"], "a profile is running already");
    StartScript("spin.lua");
    Stopped("breakpoint");
    Request("continue", {{"threadId", 1}});
    ASSERT_TRUE(WaitForScript());
    const Json stopped = Request("orvane/stopProfile");
    ASSERT_TRUE(stopped["success"].get<bool>()) << stopped.dump();
    const Json profile = Json::parse(stopped["body"]["profile"].get<std::string>());
    bool spin = false, stop = false;
    for (const Json& node : profile["nodes"]) {
        const std::string name = node["callFrame"]["functionName"];
        spin = spin || (name == "Spin" && node["hitCount"].get<int>() > 0);
        stop = stop || (name == "debugger stop" && node["hitCount"].get<int>() > 0);
    }
    EXPECT_TRUE(spin);
    EXPECT_FALSE(stop);  // no samples in the stop
    EXPECT_EQ(profile["samples"].size(), profile["timeDeltas"].size());
    const Json idle = Request("orvane/stopProfile");
    EXPECT_FALSE(idle["success"].get<bool>());
    EXPECT_EQ(idle["message"], "no profile is running");
}

TEST_F(ProfileRequestsTest, ARateOutOfRangeIsAnErrorResponse) {
    Configure();
    for (const Json& rate : {Json(-1), Json(20000), Json("fast")}) {
        SCOPED_TRACE(rate.dump());
        EXPECT_FALSE(Request("orvane/startProfile", {{"sampleRate", rate}})["success"].get<bool>());
    }
    EXPECT_FALSE(Request("orvane/stopProfile")["success"].get<bool>());
}

}  // namespace
