// The recorder: nesting and byte counts of spans, samples' stretches, the
// budget's choice of top-level spans, and the caps.
#include "profiler/recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Qel::Profiler::ByteCounts;
using Qel::Profiler::CRecorder;
using Qel::Profiler::SpanKind;

ByteCounts counts{0, 0};
ByteCounts ReadFake(const void*) { return counts; }

CRecorder MakeRecorder(double budget, std::size_t maxSamples = 1000) {
    counts = {0, 0};
    return CRecorder({1000, budget, maxSamples, 4 * maxSamples}, ReadFake, nullptr);
}

TEST(RecorderTest, SpansNestAndCarryTheBytesCountedAcrossThem) {
    CRecorder recorder = MakeRecorder(0);
    EXPECT_FALSE(recorder.IsSampling());
    recorder.BeginSpan(SpanKind::kFrame, 0);
    counts = {100, 10};
    recorder.BeginSpan(SpanKind::kTick, 0);
    EXPECT_TRUE(recorder.IsSampling());
    counts = {150, 30};
    recorder.BeginSpan(SpanKind::kStop, 0);
    EXPECT_FALSE(recorder.IsSampling());  // a stop is not sampled
    recorder.EndSpan();
    counts = {400, 30};
    recorder.EndSpan();
    recorder.EndSpan();
    recorder.EndSpan();  // one too many changes nothing
    const auto& spans = recorder.Data().spans;
    ASSERT_EQ(spans.size(), 3u);  // by end: stop, tick, frame
    EXPECT_EQ(spans[0].kind, SpanKind::kStop);
    EXPECT_EQ(spans[0].depth, 2);
    EXPECT_EQ(spans[1].allocatedBytes, 300u);
    EXPECT_EQ(spans[1].freedBytes, 20u);
    EXPECT_EQ(spans[2].allocatedBytes, 400u);
    EXPECT_EQ(spans[2].ordinal, 1u);
    EXPECT_LE(spans[2].startNs, spans[1].startNs);
    EXPECT_GE(spans[2].endNs, spans[1].endNs);
}

// A sample stands for the time and bytes since the sample before it or
// the latest span edge.
TEST(RecorderTest, ASampleCoversTheStretchSinceTheLastEdge) {
    CRecorder recorder = MakeRecorder(0);
    recorder.BeginSpan(SpanKind::kTick, 0);
    counts = {64, 0};
    recorder.AddSample(0, 0);
    counts = {64, 32};
    recorder.AddSample(0, 0);
    recorder.EndSpan();
    const auto& samples = recorder.Data().samples;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].allocatedBytes, 64u);
    EXPECT_EQ(samples[1].allocatedBytes, 0u);
    EXPECT_EQ(samples[1].freedBytes, 32u);
    EXPECT_EQ(samples[1].timeNs - samples[1].weightNs, samples[0].timeNs);
}

// Frames by duration in milliseconds against a budget of 5 (0 or 12, far
// from it on a loaded machine): each long one is kept with the one before
// it, once.
TEST(RecorderTest, TheBudgetKeepsLongFramesAndTheFrameBeforeEach) {
    struct Case {
        const char* name;
        std::vector<int> durations;
        std::vector<std::uint32_t> kept;  // frame ordinals
    };
    const Case cases[] = {
        {"none long", {0, 0, 0}, {}},
        {"one long", {0, 0, 12, 0}, {2, 3}},
        {"two long in a row", {0, 12, 12, 0}, {1, 2, 3}},
        {"the first long", {12, 0}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecorder recorder = MakeRecorder(5);
        for (int duration : c.durations) {
            recorder.BeginSpan(SpanKind::kFrame, 0);
            const std::int64_t start = recorder.Now();
            while (recorder.Now() - start < duration * 1000000LL) {
            }
            recorder.EndSpan();
        }
        recorder.Finish();
        std::vector<std::uint32_t> kept;
        for (const auto& span : recorder.Data().spans) kept.push_back(span.ordinal);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(RecorderTest, BeyondTheCapTheOldestSamplesGoAndAreCounted) {
    CRecorder recorder = MakeRecorder(0, 3);
    recorder.BeginSpan(SpanKind::kTick, 0);
    for (std::uint32_t node = 1; node <= 5; ++node) recorder.AddSample(node, 0);
    recorder.EndSpan();
    const auto& data = recorder.Data();
    ASSERT_EQ(data.samples.size(), 3u);
    EXPECT_EQ(data.samples.front().node, 3u);
    EXPECT_EQ(data.droppedSamples, 2u);
}

}  // namespace
