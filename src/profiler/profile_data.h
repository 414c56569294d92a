// What a profile holds once recorded: the spans at the host's edges, the
// sampled Lua stacks as paths in one call tree, and what was dropped. Plain
// data, written by the recorder and read by the writers; no Lua here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace Qel {
namespace Profiler {

enum class SpanKind : std::uint8_t { kFrame, kTick, kLoad, kStop, kCollection };

// An exact span: start and end from the steady clock, in nanoseconds since
// the profile started, and the pool's byte counters across it. Frees made
// by the collector count in the span during which the collector ran.
struct Span {
    SpanKind kind;
    std::uint16_t depth;  // 0 for a span that no other span holds
    std::uint32_t label;  // the frame (below) that names it
    std::uint32_t ordinal;  // a frame's number, from 1 at the profile's start; 0 for others
    std::int64_t startNs;
    std::int64_t endNs;
    std::uint64_t allocatedBytes;
    std::uint64_t freedBytes;
};

// A function as samples show it, or a span's label heading the samples
// taken inside the span.
struct Frame {
    enum class Kind : std::uint8_t { kLua, kNative, kSpan, kRoot };
    Kind kind;
    std::string name;    // "update", "string.format", "tick Enemies"
    std::string source;  // the chunk name without its '@' or '=' ("game.lua"); "" for spans
    int line;            // the line where the function is defined; 0 when none
};

// One step of a sampled stack: node 0 is the root, every other node a frame
// called from its parent.
struct CallNode {
    std::uint32_t parent;
    std::uint32_t frame;
};

// A sampled stack, taken at timeNs on the thread that ran Lua. It stands for
// weightNs of time: since the sample before it, or since the latest span
// edge, whichever is later; the byte counters cover the same stretch.
struct Sample {
    std::int64_t timeNs;
    std::int64_t weightNs;
    std::uint32_t node;    // the innermost frame's node
    std::uint32_t thread;  // 0: the main thread; coroutines numbered as first seen
    std::uint64_t allocatedBytes;
    std::uint64_t freedBytes;
};

class CProfileData {
public:
    CProfileData();

    // The id of frame, the same for equal frames.
    std::uint32_t FrameId(const Frame& frame);
    // The node for frame called from parent.
    std::uint32_t NodeId(std::uint32_t parent, std::uint32_t frame);

    const std::vector<Frame>& Frames() const { return frames; }
    const std::vector<CallNode>& Nodes() const { return nodes; }
    const Frame& FrameOf(std::uint32_t node) const { return frames[nodes[node].frame]; }

    std::deque<Span> spans;      // by end, as recorded; writers sort by start
    std::deque<Sample> samples;  // in time order
    std::uint64_t droppedSamples = 0;  // the oldest, beyond the cap
    std::uint64_t droppedSpans = 0;
    int sampleRate = 0;              // samples per second asked for
    double budgetMilliseconds = 0;   // 0: every frame kept
    std::int64_t endNs = 0;          // when the profile stopped

private:
    std::vector<Frame> frames;
    std::unordered_map<std::string, std::uint32_t> frameIds;  // by kind, source, line and name
    std::vector<CallNode> nodes;
    std::unordered_map<std::uint64_t, std::uint32_t> nodeIds;  // by parent and frame
};

}  // namespace Profiler
}  // namespace Qel
