// The recorder: an open-span stack, the current top-level span's records,
// and the budget's choice of what to keep when a top-level span ends.
#include "profiler/recorder.h"

#include <chrono>

namespace Qel {
namespace Profiler {

namespace {

std::int64_t SteadyTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CRecorder::CRecorder(const RecorderSettings& settings, ByteCountReader readCounts, const void* countSource)
    : settings(settings),
      readCounts(readCounts),
      countSource(countSource),
      originTicks(SteadyTicks()),
      budgetNs(static_cast<std::int64_t>(settings.budgetMilliseconds * 1e6)) {
    data.sampleRate = settings.sampleRate;
    data.budgetMilliseconds = settings.budgetMilliseconds;
    lastEdgeCounts = readCounts(countSource);
}

std::int64_t CRecorder::Now() const { return SteadyTicks() - originTicks; }

void CRecorder::MarkEdge(std::int64_t now, const ByteCounts& counts) {
    lastEdgeNs = now;
    lastEdgeCounts = counts;
}

// A stop's samples would be the developer's think time: none are taken
// while one is open, whatever holds it.
void CRecorder::UpdateSampling() {
    bool stopped = false;
    for (const OpenSpan& span : open) stopped = stopped || span.kind == SpanKind::kStop;
    sampling.store(!open.empty() && !stopped, std::memory_order_relaxed);
}

void CRecorder::BeginSpan(SpanKind kind, std::uint32_t labelFrame) {
    const std::int64_t now = Now();
    const ByteCounts counts = readCounts(countSource);
    if (open.empty()) current.startNs = now;
    if (kind == SpanKind::kFrame) ++framesBegun;
    // Samples inside a tick, a load or a stop are headed by its label; a
    // frame holds everything and heads nothing.
    std::uint32_t prefix = SpanPrefix();
    if (kind != SpanKind::kFrame) prefix = data.NodeId(prefix, labelFrame);
    open.push_back({kind, labelFrame, kind == SpanKind::kFrame ? framesBegun : 0, now, counts, prefix});
    MarkEdge(now, counts);
    UpdateSampling();
}

void CRecorder::EndSpan() {
    if (open.empty()) return;
    const std::int64_t now = Now();
    const ByteCounts counts = readCounts(countSource);
    const OpenSpan span = open.back();
    open.pop_back();
    current.spans.push_back({span.kind, static_cast<std::uint16_t>(open.size()), span.label, span.ordinal,
                             span.startNs, now, counts.allocated - span.countsAtStart.allocated,
                             counts.freed - span.countsAtStart.freed});
    MarkEdge(now, counts);
    UpdateSampling();
    if (open.empty()) {
        current.endNs = now;
        EndUnit();
    }
}

void CRecorder::AddSample(std::uint32_t node, std::uint32_t thread) {
    const std::int64_t now = Now();
    const ByteCounts counts = readCounts(countSource);
    current.samples.push_back({now, now - lastEdgeNs, node, thread, counts.allocated - lastEdgeCounts.allocated,
                               counts.freed - lastEdgeCounts.freed});
    MarkEdge(now, counts);
    // A sample outside every span (a host's own call into Lua) is a unit of
    // its own.
    if (open.empty()) {
        current.startNs = now;
        current.endNs = now;
        EndUnit();
    }
}

// Without a budget every unit is kept at once. With one, a unit longer than
// the budget is kept with the unit before it; a shorter one waits as the
// unit before the next, and the one it replaces is dropped.
void CRecorder::EndUnit() {
    if (budgetNs <= 0) {
        Keep(current);
        return;
    }
    if (current.endNs - current.startNs > budgetNs) {
        if (!previousKept) Keep(previous);
        Keep(current);
        previous.Clear();
        previousKept = true;
        return;
    }
    std::swap(previous, current);
    current.Clear();
    previousKept = false;
}

void CRecorder::Keep(Unit& unit) {
    for (const Span& span : unit.spans) data.spans.push_back(span);
    for (const Sample& sample : unit.samples) data.samples.push_back(sample);
    while (data.samples.size() > settings.maxSamples) {
        data.samples.pop_front();
        ++data.droppedSamples;
    }
    while (data.spans.size() > settings.maxSpans) {
        data.spans.pop_front();
        ++data.droppedSpans;
    }
    unit.Clear();
}

void CRecorder::Finish() {
    while (!open.empty()) EndSpan();
    data.endNs = Now();
}

}  // namespace Profiler
}  // namespace Qel
