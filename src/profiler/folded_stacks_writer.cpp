// Folded stacks: one line per distinct stack, its frames from the outermost
// inwards joined by ';', then the microseconds of sampled time it stands
// for. Dropped samples, when there are any, are a line of their own.
#include <map>
#include <string>

#include "profiler/profile_writers.h"

namespace Qel {
namespace Profiler {

namespace {

// ';' separates frames and the last space the count: a name keeps neither.
std::string FoldedName(const Frame& frame) {
    std::string name = DisplayName(frame);
    for (char& c : name) {
        if (c == ';') c = ':';
        if (c == '\n' || c == '\r') c = ' ';
    }
    return name;
}

}  // namespace

std::string WriteFoldedStacks(const CProfileData& data) {
    std::map<std::uint32_t, std::int64_t> nanosecondsByNode;
    for (const Sample& sample : data.samples) nanosecondsByNode[sample.node] += sample.weightNs;
    std::map<std::string, std::int64_t> lines;
    for (const auto& entry : nanosecondsByNode) {
        const std::int64_t microseconds = entry.second / 1000;
        if (microseconds <= 0) continue;
        std::string stack;
        for (std::uint32_t node : PathOf(data, entry.first))
            stack += (stack.empty() ? "" : ";") + FoldedName(data.FrameOf(node));
        if (stack.empty()) stack = "(root)";
        lines[stack] += microseconds;
    }
    if (data.droppedSamples > 0 && data.sampleRate > 0)
        lines["(dropped samples)"] += static_cast<std::int64_t>(data.droppedSamples) * 1000000 / data.sampleRate;
    std::string text;
    for (const auto& line : lines) text += line.first + " " + std::to_string(line.second) + "\n";
    return text;
}

}  // namespace Profiler
}  // namespace Qel
