// Chrome's trace event format: track 1 holds the spans as complete ("X")
// events, nested as they ran, and a counter of each frame's bytes; track 2
// holds the samples as a flame chart, consecutive samples that share a
// prefix of their stacks merged into one event per frame.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "profiler/profile_writers.h"

namespace Qel {
namespace Profiler {

namespace {

// Spans and samples both become Events in one list, which WriteTraceEvents sorts before it joins
// their ready JSON. A track number is the tid of its events and of its thread_name metadata, so
// the two must agree for the track to carry its name.
constexpr int kSpanTrack = 1;
constexpr int kSampleTrack = 2;

// The times stand beside the finished JSON so that sorting needs no parsing. A duration of -1 is
// below even that of a zero-length span, which puts a counter after a span with the same start.
struct Event {
    std::int64_t startNs;
    std::int64_t durationNs;  // -1: not a complete event
    std::string text;         // the event's JSON
    std::size_t order = 0;    // as made
};

// The format counts in microseconds; three decimals keep the nanoseconds, so 1234567 becomes
// "1234.567".
std::string Microseconds(std::int64_t nanoseconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(nanoseconds) / 1000.0);
    return buffer;
}

const char* CategoryOf(SpanKind kind) {
    switch (kind) {
        case SpanKind::kFrame: return "frame";
        case SpanKind::kTick: return "tick";
        case SpanKind::kLoad: return "load";
        case SpanKind::kStop: return "stop";
        case SpanKind::kCollection: return "gc";
    }
    return "span";
}

// Only name is escaped here, and JsonString must bring its quotes. category and args are pasted as
// they are, so args has to be a whole JSON object.
std::string CompleteEvent(int track, const std::string& name, const char* category, std::int64_t startNs,
                          std::int64_t durationNs, const std::string& args) {
    return "{\"ph\":\"X\",\"pid\":1,\"tid\":" + std::to_string(track) + ",\"ts\":" + Microseconds(startNs) +
           ",\"dur\":" + Microseconds(durationNs) + ",\"name\":" + JsonString(name) + ",\"cat\":\"" + category +
           "\",\"args\":" + args + "}";
}

void AddSpans(const CProfileData& data, std::vector<Event>& events) {
    for (const Span& span : data.spans) {
        // A copy, so that the ordinal added to a frame span's name does not reach the shared frame
        // table.
        std::string name = data.Frames()[span.label].name;
        if (span.kind == SpanKind::kFrame) name += " " + std::to_string(span.ordinal);
        const std::string args = "{\"allocatedBytes\":" + std::to_string(span.allocatedBytes) +
                                 ",\"freedBytes\":" + std::to_string(span.freedBytes) + "}";
        events.push_back({span.startNs, span.endNs - span.startNs,
                          CompleteEvent(kSpanTrack, name, CategoryOf(span.kind), span.startNs,
                                        span.endNs - span.startNs, args)});
        if (span.kind != SpanKind::kFrame) continue;
        events.push_back({span.startNs, -1,
                          "{\"ph\":\"C\",\"cat\":\"memory\",\"pid\":1,\"tid\":" + std::to_string(kSpanTrack) +
                              ",\"ts\":" + Microseconds(span.startNs) +
                              ",\"name\":\"VM bytes per frame\",\"args\":{\"allocated\":" +
                              std::to_string(span.allocatedBytes) + ",\"freed\":" +
                              std::to_string(span.freedBytes) + "}}"});
    }
}

// The open frames of the flame chart, where each began, and the bytes of
// the samples it held (inclusive, as its time is).
struct OpenFrame {
    std::uint32_t node;
    std::int64_t startNs;
    std::uint64_t allocatedBytes;
    std::uint64_t freedBytes;
};

// Ends the innermost frames first until keep of them are left, all at endNs; a keep of 0 empties
// the stack.
void CloseFrom(const CProfileData& data, std::vector<OpenFrame>& open, std::size_t keep, std::int64_t endNs,
               std::vector<Event>& events) {
    while (open.size() > keep) {
        const OpenFrame frame = open.back();
        open.pop_back();
        const Frame& shown = data.FrameOf(frame.node);
        std::string args = "{\"allocatedBytes\":" + std::to_string(frame.allocatedBytes) +
                           ",\"freedBytes\":" + std::to_string(frame.freedBytes);
        if (shown.kind == Frame::Kind::kLua)
            args += ",\"source\":" + JsonString(shown.source + ":" + std::to_string(shown.line));
        args += "}";
        events.push_back({frame.startNs, endNs - frame.startNs,
                          CompleteEvent(kSampleTrack, DisplayName(shown), "sample", frame.startNs,
                                        endNs - frame.startNs, args)});
    }
}

// Needs the samples in time order. With samples 0-10 on path A, B and 10-20 on path A, C, the
// second shares one node: B closes as 0-10, C opens at 10, and A closes after the loop as 0-20
// with the bytes of both.
void AddSamples(const CProfileData& data, std::vector<Event>& events) {
    std::vector<OpenFrame> open;
    std::int64_t lastEnd = 0;
    for (const Sample& sample : data.samples) {
        const std::int64_t start = SampleStart(sample);
        // Closing at lastEnd, not at start, keeps the gap out of the frames' durations; the
        // emptied stack then makes the whole path open anew. Before the first sample nothing is
        // open, so nothing is closed.
        if (start != lastEnd) CloseFrom(data, open, 0, lastEnd, events);  // a gap between stretches
        const std::vector<std::uint32_t> path = PathOf(data, sample.node);
        std::size_t shared = 0;
        while (shared < open.size() && shared < path.size() && open[shared].node == path[shared]) ++shared;
        CloseFrom(data, open, shared, start, events);
        // New frames start with zero bytes because the loop below adds this sample to every open
        // frame, and open now matches path.
        for (std::size_t i = shared; i < path.size(); ++i) open.push_back({path[i], start, 0, 0});
        for (OpenFrame& frame : open) {
            frame.allocatedBytes += sample.allocatedBytes;
            frame.freedBytes += sample.freedBytes;
        }
        lastEnd = sample.timeNs;
    }
    // The last sample has no successor that would close its frames.
    CloseFrom(data, open, 0, lastEnd, events);
}

// what and name are not escaped, so they must be plain text without quotes or backslashes.
std::string Metadata(int track, const char* what, const char* name) {
    return "{\"ph\":\"M\",\"cat\":\"__metadata\",\"pid\":1,\"tid\":" + std::to_string(track) + ",\"name\":\"" + what +
           "\",\"args\":{\"name\":\"" + name + "\"}}";
}

}  // namespace

std::string WriteTraceEvents(const CProfileData& data) {
    std::vector<Event> events;
    AddSpans(data, events);
    AddSamples(data, events);
    // By start; of two that start together the longer holds the other, and
    // of equal ones the one made first (a span before its counter).
    for (std::size_t i = 0; i < events.size(); ++i) events[i].order = i;
    // order settles the remaining ties, as std::sort alone may place equal elements either way.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.startNs != b.startNs) return a.startNs < b.startNs;
        if (a.durationNs != b.durationNs) return a.durationNs > b.durationNs;
        return a.order < b.order;
    });
    std::string text = "{\"traceEvents\":[\n";
    text += Metadata(kSpanTrack, "process_name", "Orvane") + ",\n";
    text += Metadata(kSpanTrack, "thread_name", "Frames and spans") + ",\n";
    text += Metadata(kSampleTrack, "thread_name", "Lua samples");
    // The comma leads each event, so the array stays valid when there are none.
    for (const Event& event : events) text += ",\n" + event.text;
    text += "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"sampleRate\":" + std::to_string(data.sampleRate) +
            ",\"budgetMilliseconds\":" + std::to_string(data.budgetMilliseconds) +
            ",\"droppedSamples\":" + std::to_string(data.droppedSamples) +
            ",\"droppedSpans\":" + std::to_string(data.droppedSpans) + "}}\n";
    return text;
}

}  // namespace Profiler
}  // namespace Qel
