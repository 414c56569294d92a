// The runner's profile and collection options end to end: the files that
// --profile writes, the budget capture, a file that cannot be written, the
// usage errors, and --gc-budget's unchanged output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::ReadFileBytes;
using OrvaneTest::RunProcess;

class RunnerProfileTest : public OrvaneTest::RunnerFixture {
protected:
    // A game of ten frames whose tick "Player" spins for 30 ms in frame 5;
    // the name to run it by (the runner starts in the script folder).
    std::string WriteGame() {
        scripts.WriteFile("game.lua",
                                 "local frame = 0\n"
                                 "local function Spike()\n"
                                 "  local stop = os.clock() + 0.03\n"
                                 "  while os.clock() < stop do end\n"
                                 "end\n"
                                 "local id\n"
                                 "id = RegisterLuaTickEx(function()\n"
                                 "  frame = frame + 1\n"
                                 "  local t = {} for i = 1, 100 do t[i] = {i} end\n"
                                 "  if frame == 5 then Spike() end\n"
                                 "  if frame == 10 then print('done') UnRegisterLuaTick(id) end\n"
                                 "end, 0, 'Player')\n");
        return "game.lua";
    }
};

TEST_F(RunnerProfileTest, EachExtensionGetsItsFormat) {
    const std::string game = WriteGame();
    for (const char* name : {"p.json", "p.cpuprofile", "p.folded"}) {
        SCOPED_TRACE(name);
        const std::string path = scripts.path() + "/" + name;
        const ProcessResult result = Run({"--fast", "--profile", path, game});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "done\n");
        const std::string text = ReadFileBytes(path);
        EXPECT_NE(text.find("tick Player"), std::string::npos);
        if (std::string(name) == "p.folded") {
            EXPECT_NE(text.find("tick Player;(anonymous) (game.lua:7);Spike (game.lua:2)"), std::string::npos) << text;
        } else {
            EXPECT_NO_THROW(nlohmann::json::parse(text));
        }
    }
}

// Frames longer than 10 ms: frame 5 and the frame before it, nothing else.
TEST_F(RunnerProfileTest, TheBudgetKeepsOnlyTheSpikeAndTheFrameBefore) {
    const std::string path = scripts.path() + "/spikes.json";
    const ProcessResult result = Run({"--fast", "--profile", path, "--profile-budget", "10", WriteGame()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const nlohmann::json trace = nlohmann::json::parse(ReadFileBytes(path));
    std::set<std::string> frames;
    for (const auto& event : trace["traceEvents"])
        if (event["ph"] == "X" && event["cat"] == "frame") frames.insert(event["name"].get<std::string>());
    EXPECT_EQ(frames, (std::set<std::string>{"frame 4", "frame 5"}));
    EXPECT_EQ(trace["otherData"]["budgetMilliseconds"], 10.0);
}

TEST_F(RunnerProfileTest, AProfileThatCannotBeWrittenIsReportedAndTheGameRunsOn) {
    const std::string path = scripts.path() + "/missing/p.cpuprofile";
    const ProcessResult result = Run({"--fast", "--profile", path, WriteGame()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "done\n");
    EXPECT_NE(result.err.find("cannot write profile " + path + ": No such file or directory"), std::string::npos)
        << result.err;
}

TEST_F(RunnerProfileTest, RatesAndBudgetsOutOfRangeAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--profile", "p.txt"}, "--profile needs a FILE ending in .json, .cpuprofile or .folded"},
        {{"--profile", "p.json", "--profile-rate", "0"}, "--profile-rate needs a whole number from 1 to 10000"},
        {{"--profile", "p.json", "--profile-rate", "-5"}, "--profile-rate needs a whole number from 1 to 10000"},
        {{"--profile", "p.json", "--profile-rate", "20000"}, "--profile-rate needs a whole number from 1 to 10000"},
        {{"--profile", "p.json", "--profile-budget", "0"}, "--profile-budget needs a number of milliseconds"},
        {{"--profile", "p.json", "--profile-budget", "-1"}, "--profile-budget needs a number of milliseconds"},
        {{"--profile", "p.json", "--profile-budget", "99999999"}, "--profile-budget needs a number of milliseconds"},
        {{"--profile-rate", "100"}, "--profile-rate and --profile-budget need --profile"},
        {{"--gc-budget", "0"}, "--gc-budget needs a whole number of microseconds from 1 to 1000000"},
        {{"--gc-budget", "5000000"}, "--gc-budget needs a whole number of microseconds from 1 to 1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("-e");
        arguments.push_back("print(1)");
        const ProcessResult result = RunProcess(OrvaneTest::BuiltProgram("orvane"), arguments, "", scripts.path());
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err.rfind(std::string("orvane: ") + c.message, 0), 0u) << result.err;
    }
}

// The collector paced by frames changes no script's output.
TEST_F(RunnerProfileTest, TheGcBudgetKeepsTheOutput) {
    const std::string game = WriteGame();
    const ProcessResult automatic = Run({"--fast", game});
    const ProcessResult paced = Run({"--fast", "--gc-budget", "500", game});
    EXPECT_EQ(paced.exitStatus, 0) << paced.err;
    EXPECT_EQ(paced.out, automatic.out);
}

}  // namespace
