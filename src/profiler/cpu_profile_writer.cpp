// The V8 CPU profile (.cpuprofile): the call tree as nodes with their
// children, and the samples as node ids with the microseconds between one
// and the next. A sample's entry starts its stretch of time; where no Lua
// ran (between spans, during a stop) an "(idle)" entry fills the gap, so
// that no function is charged for it.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "profiler/profile_writers.h"

namespace Qel {
namespace Profiler {

namespace {

struct Entry {
    std::uint32_t id;       // the node's id in the file
    std::int64_t startUs;
};

// Node ids of the file: the tree's node n is n + 1; the idle node follows.
std::uint32_t FileId(std::uint32_t node) { return node + 1; }

std::string CallFrame(const std::string& name, const std::string& url, int line) {
    return "{\"functionName\":" + JsonString(name) + ",\"scriptId\":\"0\",\"url\":" + JsonString(url) +
           ",\"lineNumber\":" + std::to_string(line > 0 ? line - 1 : -1) + ",\"columnNumber\":-1}";
}

std::string NodeText(std::uint32_t id, const std::string& callFrame, std::uint64_t hits,
                     const std::vector<std::uint32_t>& children) {
    std::string text = "{\"id\":" + std::to_string(id) + ",\"callFrame\":" + callFrame +
                       ",\"hitCount\":" + std::to_string(hits) + ",\"children\":[";
    for (std::size_t i = 0; i < children.size(); ++i) text += (i ? "," : "") + std::to_string(children[i]);
    return text + "]}";
}

std::vector<Entry> Entries(const CProfileData& data, std::uint32_t idleId) {
    std::vector<Entry> entries;
    std::int64_t lastEndUs = -1;
    for (const Sample& sample : data.samples) {
        const std::int64_t startUs = SampleStart(sample) / 1000;
        if (lastEndUs >= 0 && startUs > lastEndUs) entries.push_back({idleId, lastEndUs});
        entries.push_back({FileId(sample.node), startUs});
        lastEndUs = sample.timeNs / 1000;
    }
    if (lastEndUs >= 0) entries.push_back({idleId, lastEndUs});
    return entries;
}

}  // namespace

std::string WriteCpuProfile(const CProfileData& data) {
    const std::vector<CallNode>& nodes = data.Nodes();
    const std::uint32_t idleId = static_cast<std::uint32_t>(nodes.size()) + 1;
    std::vector<std::vector<std::uint32_t>> children(nodes.size());
    for (std::uint32_t node = 1; node < nodes.size(); ++node) children[nodes[node].parent].push_back(FileId(node));
    children[0].push_back(idleId);
    const std::vector<Entry> entries = Entries(data, idleId);
    std::map<std::uint32_t, std::uint64_t> hits;
    for (const Entry& entry : entries) ++hits[entry.id];

    std::string text = "{\"nodes\":[";
    for (std::uint32_t node = 0; node < nodes.size(); ++node) {
        const Frame& frame = data.FrameOf(node);
        const std::string name = frame.kind == Frame::Kind::kLua ? frame.name : DisplayName(frame);
        const std::string url = frame.kind == Frame::Kind::kLua ? frame.source : "";
        text += (node ? ",\n" : "\n") + NodeText(FileId(node), CallFrame(name, url, frame.line), hits[FileId(node)],
                                                 children[node]);
    }
    text += ",\n" + NodeText(idleId, CallFrame("(idle)", "", 0), hits[idleId], {});
    const std::int64_t startUs = entries.empty() ? 0 : entries.front().startUs;
    const std::int64_t endUs = std::max(data.endNs / 1000, entries.empty() ? 0 : entries.back().startUs);
    text += "],\n\"startTime\":" + std::to_string(startUs) + ",\"endTime\":" + std::to_string(endUs) +
            ",\n\"samples\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + std::to_string(entries[i].id);
    text += "],\n\"timeDeltas\":[";
    std::int64_t previousUs = startUs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i ? "," : "") + std::to_string(entries[i].startUs - previousUs);
        previousUs = entries[i].startUs;
    }
    text += "],\n\"droppedSamples\":" + std::to_string(data.droppedSamples) + "}\n";
    return text;
}

}  // namespace Profiler
}  // namespace Qel
