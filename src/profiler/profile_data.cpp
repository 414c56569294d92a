// The frame and call-tree tables of a profile.
#include "profiler/profile_data.h"

namespace Qel {
namespace Profiler {

CProfileData::CProfileData() {
    // Frame 0 and node 0 are the root, which is its own parent, so a walk up the tree must end at
    // node 0.
    frames.push_back({Frame::Kind::kRoot, "(root)", "", 0});
    nodes.push_back({0, 0});
}

std::uint32_t CProfileData::FrameId(const Frame& frame) {
    std::string key;
    key.reserve(frame.source.size() + frame.name.size() + 16);
    key += static_cast<char>('0' + static_cast<int>(frame.kind));
    key += frame.source;
    key += '\n';
    key += std::to_string(frame.line);
    key += '\n';
    key += frame.name;
    const auto found = frameIds.find(key);
    if (found != frameIds.end()) return found->second;
    // Taken before the push, the size is the new frame's index.
    const std::uint32_t id = static_cast<std::uint32_t>(frames.size());
    frames.push_back(frame);
    frameIds.emplace(std::move(key), id);
    return id;
}

std::uint32_t CProfileData::NodeId(std::uint32_t parent, std::uint32_t frame) {
    // Parent 2 with frame 5 gives 0x200000005; the same frame under another parent is another
    // node.
    const std::uint64_t key = (static_cast<std::uint64_t>(parent) << 32) | frame;
    const auto found = nodeIds.find(key);
    if (found != nodeIds.end()) return found->second;
    const std::uint32_t id = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({parent, frame});
    nodeIds.emplace(key, id);
    return id;
}

}  // namespace Profiler
}  // namespace Qel
