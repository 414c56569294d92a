// The runner's profile and collection options end to end: the files that
// --profile writes, the budget capture, a file that cannot be written, the
// usage errors, and --gc-budget's unchanged output.
#include <gtest/gtest.h>

#include <cstdio>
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

// The profile and the heap snapshot are written however the run ends: a
// script's os.exit, the console's quit and report mode end the process
// before the runner's own end, with the sampler still running.
TEST_F(RunnerProfileTest, TheFilesAreWrittenHoweverTheRunEnds) {
    scripts.WriteFile("exits.lua", "local t = {} for i = 1, 1e5 do t[i % 100] = {i} end\nos.exit(3)\n");
    scripts.WriteFile("fails.lua", "local t = {} for i = 1, 1e5 do t[i % 100] = {i} end\nerror('boom')\n");
    struct Case { std::vector<std::string> arguments; std::string input; int status; };
    const Case cases[] = {
        {{"exits.lua"}, "", 3},
        {{"fails.lua"}, "quit\n", 0},         // the console's quit
        {{"--report", "fails.lua"}, "", 0},  // the reporter started
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const std::string profile = scripts.path() + "/p.json";
        const std::string snapshot = scripts.path() + "/end.heapsnapshot";
        std::remove(profile.c_str());
        std::remove(snapshot.c_str());
        std::vector<std::string> arguments = {"--profile", profile, "--heap-snapshot", snapshot};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = Run(arguments, c.input);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
        EXPECT_NO_THROW(nlohmann::json::parse(ReadFileBytes(profile)));
        EXPECT_EQ(ReadFileBytes(snapshot).rfind("{\"snapshot\":{\"meta\":", 0), 0u);
    }
}

// A script that does its work in its main chunk, with no frames: the run
// of SCRIPT, and each -e chunk, is a span of its own, and is sampled.
TEST_F(RunnerProfileTest, AScriptWithoutFramesIsSampledInItsRun) {
    scripts.WriteFile("busy.lua",
                      "local function Busy()\n"
                      "  local stop = os.clock() + 0.05\n"
                      "  while os.clock() < stop do end\n"
                      "end\n"
                      "Busy()\n");
    const std::string path = scripts.path() + "/p.folded";
    const ProcessResult result = Run({"--profile", path, "-e", "x = 1", "busy.lua"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.rfind("ProtectedCall busy.lua;main chunk (busy.lua:0);Busy (busy.lua:1) ", 0), 0u) << text;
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
