// The three writers on a small profile made by hand: two ticks of one frame
// with samples in three functions, a gap, and a dropped sample. Each file
// is read back here; the readers of tests/profiler/readers read them too.
#include "profiler/profile_writers.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Qel::Profiler::CProfileData;
using Qel::Profiler::Frame;
using Qel::Profiler::SpanKind;
using Json = nlohmann::json;

// Times in microseconds. Frame 1 runs 0..10000; tick "Enemies" 1000..7000
// with samples: update 1000..3000, update>move 3000..4000, then a native
// call 4000..6000; tick "Ui" 8000..9000 with one sample in draw.
CProfileData MakeProfile() {
    CProfileData data;
    data.sampleRate = 1000;
    data.droppedSamples = 1;
    const auto frame = data.FrameId({Frame::Kind::kSpan, "frame", "", 0});
    const auto enemies = data.FrameId({Frame::Kind::kSpan, "tick Enemies", "", 0});
    const auto ui = data.FrameId({Frame::Kind::kSpan, "tick Ui", "", 0});
    const auto update = data.FrameId({Frame::Kind::kLua, "update", "game.lua", 6});
    const auto move = data.FrameId({Frame::Kind::kLua, "move;fast", "game.lua", 12});
    const auto format = data.FrameId({Frame::Kind::kNative, "string.format", "[C]", 0});
    const auto draw = data.FrameId({Frame::Kind::kLua, "draw", "ui.lua", 3});
    const auto enemiesNode = data.NodeId(0, enemies);
    const auto updateNode = data.NodeId(enemiesNode, update);
    const auto moveNode = data.NodeId(updateNode, move);
    const auto formatNode = data.NodeId(updateNode, format);
    const auto drawNode = data.NodeId(data.NodeId(0, ui), draw);
    const auto us = [](std::int64_t microseconds) { return microseconds * 1000; };
    data.spans = {
        {SpanKind::kTick, 1, enemies, 0, us(1000), us(7000), 4096, 128},
        {SpanKind::kTick, 1, ui, 0, us(8000), us(9000), 0, 0},
        {SpanKind::kFrame, 0, frame, 1, 0, us(10000), 4096, 128},
    };
    data.samples = {
        {us(2000), us(1000), updateNode, 0, 10, 0},
        {us(3000), us(1000), updateNode, 0, 10, 0},
        {us(4000), us(1000), moveNode, 0, 10, 0},
        {us(6000), us(2000), formatNode, 0, 10, 0},
        {us(9000), us(1000), drawNode, 0, 0, 0},
    };
    data.endNs = us(10000);
    return data;
}

TEST(ProfileWritersTest, TraceEventsNestTheSpansAndChartTheSamples) {
    const Json trace = Json::parse(Qel::Profiler::WriteTraceEvents(MakeProfile()));
    std::map<std::string, std::pair<double, double>> spans;  // name: ts, dur
    std::map<std::string, double> sampled;                  // name: total dur
    std::map<std::string, long long> sampledBytes;          // name: allocated
    int counters = 0;
    for (const Json& event : trace["traceEvents"]) {
        if (event["ph"] == "C") ++counters;
        if (event["ph"] != "X") continue;
        const std::string name = event["name"];
        if (event["tid"] == 1) spans[name] = {event["ts"], event["dur"]};
        if (event["tid"] != 2) continue;
        sampled[name] += event["dur"].get<double>();
        sampledBytes[name] += event["args"]["allocatedBytes"].get<long long>();
    }
    EXPECT_EQ(counters, 1);
    EXPECT_EQ(spans["frame 1"], std::make_pair(0.0, 10000.0));
    EXPECT_EQ(spans["tick Enemies"], std::make_pair(1000.0, 6000.0));
    // One event for update over its three consecutive samples.
    EXPECT_EQ(sampled["update (game.lua:6)"], 5000.0);
    EXPECT_EQ(sampled["move;fast (game.lua:12)"], 1000.0);
    EXPECT_EQ(sampled["[C] string.format"], 2000.0);
    EXPECT_EQ(sampled["tick Enemies"], 5000.0);
    EXPECT_EQ(sampled["draw (ui.lua:3)"], 1000.0);
    // The bytes of the samples each frame held, inclusive like its time.
    EXPECT_EQ(sampledBytes["update (game.lua:6)"], 40);
    EXPECT_EQ(sampledBytes["[C] string.format"], 10);
    EXPECT_EQ(trace["otherData"]["droppedSamples"], 1);
}

// Self time per function name from the samples and their deltas, as the
// readers compute it: an entry lasts until the next one.
TEST(ProfileWritersTest, ACpuProfileChargesEachStretchToItsNodeAndGapsToIdle) {
    const Json profile = Json::parse(Qel::Profiler::WriteCpuProfile(MakeProfile()));
    std::map<int, std::string> names;
    for (const Json& node : profile["nodes"]) names[node["id"]] = node["callFrame"]["functionName"];
    std::map<std::string, long long> selfTime;
    const Json& samples = profile["samples"];
    const Json& deltas = profile["timeDeltas"];
    ASSERT_EQ(samples.size(), deltas.size());
    long long time = profile["startTime"];
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        time += deltas[i].get<long long>();
        selfTime[names[samples[i]]] += deltas[i + 1].get<long long>();
    }
    EXPECT_EQ(selfTime["update"], 2000);
    EXPECT_EQ(selfTime["move;fast"], 1000);
    EXPECT_EQ(selfTime["[C] string.format"], 2000);
    EXPECT_EQ(selfTime["(idle)"], 2000);  // 6000..8000, between the ticks
    EXPECT_EQ(selfTime["draw"], 1000);
    EXPECT_EQ(names[samples.back()], "(idle)");
    EXPECT_EQ(profile["droppedSamples"], 1);
}

TEST(ProfileWritersTest, FoldedStacksAreOneLinePerStackInMicroseconds) {
    std::istringstream lines(Qel::Profiler::WriteFoldedStacks(MakeProfile()));
    std::map<std::string, long long> stacks;
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.rfind(' ');
        ASSERT_NE(space, std::string::npos) << line;
        stacks[line.substr(0, space)] = std::stoll(line.substr(space + 1));
    }
    const std::map<std::string, long long> expected = {
        {"tick Enemies;update (game.lua:6)", 2000},
        {"tick Enemies;update (game.lua:6);move:fast (game.lua:12)", 1000},
        {"tick Enemies;update (game.lua:6);[C] string.format", 2000},
        {"tick Ui;draw (ui.lua:3)", 1000},
        {"(dropped samples)", 1000},
    };
    EXPECT_EQ(stacks, expected);
}

}  // namespace
