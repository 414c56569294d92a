// The recorder of one profile, on the thread that runs Lua: spans open and
// close as the host's edges are crossed, samples come from the sample hook,
// and with a budget only the long top-level spans (and the one before each)
// are kept. Knows nothing of Lua; the clock and the byte counters come in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "profiler/profile_data.h"

namespace Qel {
namespace Profiler {

// The pool's byte counters (both only grow).
struct ByteCounts {
    std::uint64_t allocated;
    std::uint64_t freed;
};
using ByteCountReader = ByteCounts (*)(const void* source);

struct RecorderSettings {
    int sampleRate;             // samples per second
    double budgetMilliseconds;  // 0: keep everything
    std::size_t maxSamples;     // beyond these the oldest samples go
    std::size_t maxSpans;       // and the oldest spans
};

class CRecorder {
public:
    CRecorder(const RecorderSettings& settings, ByteCountReader readCounts, const void* countSource);

    // Nanoseconds of the steady clock since the recorder was made.
    std::int64_t Now() const;

    void BeginSpan(SpanKind kind, std::uint32_t labelFrame);
    // Ends the span begun last; nothing when none is open.
    void EndSpan();
    // Closes the spans still open and keeps what the budget allows.
    void Finish();

    // Whether a span of Lua work is open and not a stop: the sampler arms
    // only then.
    bool IsSampling() const { return sampling.load(std::memory_order_relaxed); }
    // The node the samples of the open spans start from.
    std::uint32_t SpanPrefix() const { return open.empty() ? 0 : open.back().prefixNode; }
    // When the latest span edge or sample was.
    std::int64_t LastEdge() const { return lastEdgeNs; }
    // Records a sample of the stack whose innermost node is node.
    void AddSample(std::uint32_t node, std::uint32_t thread);

    CProfileData& Data() { return data; }
    const RecorderSettings& Settings() const { return settings; }

private:
    struct OpenSpan {
        SpanKind kind;
        std::uint32_t label;
        std::uint32_t ordinal;
        std::int64_t startNs;
        ByteCounts countsAtStart;
        std::uint32_t prefixNode;
    };
    // What one top-level span recorded, kept back while a budget decides.
    struct Unit {
        std::vector<Span> spans;
        std::vector<Sample> samples;
        std::int64_t startNs = 0;
        std::int64_t endNs = 0;
        void Clear() {
            spans.clear();
            samples.clear();
        }
    };

    void EndUnit();
    void Keep(Unit& unit);
    void MarkEdge(std::int64_t now, const ByteCounts& counts);
    void UpdateSampling();

    RecorderSettings settings;
    ByteCountReader readCounts;
    const void* countSource;
    std::int64_t originTicks;
    CProfileData data;
    std::vector<OpenSpan> open;
    Unit current;
    Unit previous;                 // the top-level span before current (budget only)
    bool previousKept = true;      // previous is in data already, or there is none
    std::int64_t lastEdgeNs = 0;   // the latest sample or span edge
    ByteCounts lastEdgeCounts{0, 0};
    std::int64_t budgetNs;
    std::uint32_t framesBegun = 0;
    std::atomic<bool> sampling{false};
};

}  // namespace Profiler
}  // namespace Qel
