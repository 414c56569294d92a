// The three files a profile is written as, each for tools nobody here
// wrote: Chrome trace events (Perfetto, chrome://tracing), the V8 CPU
// profile (.cpuprofile: VS Code, Chrome DevTools, speedscope) and folded
// stacks (flamegraph.pl, speedscope). Pure functions of the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiler/profile_data.h"

namespace Qel {
namespace Profiler {

// Spans as complete events on one track with the bytes of each frame as a
// counter, the samples as a flame chart on a second track, each of its
// events with the bytes allocated and freed under it.
std::string WriteTraceEvents(const CProfileData& data);
// The call tree with one sample per entry, "(idle)" between spans.
std::string WriteCpuProfile(const CProfileData& data);
// One "outer;...;inner microseconds" line per stack.
std::string WriteFoldedStacks(const CProfileData& data);

// What the writers share: a frame's name as the tools show it, the path of
// a node from the outermost frame inwards (the root left out), and a JSON
// string literal.
std::string DisplayName(const Frame& frame);
std::vector<std::uint32_t> PathOf(const CProfileData& data, std::uint32_t node);
std::string JsonString(const std::string& text);

// A sample's stretch of time, [startNs, endNs).
inline std::int64_t SampleStart(const Sample& sample) { return sample.timeNs - sample.weightNs; }

}  // namespace Profiler
}  // namespace Qel
