// What the three writers share.
#include "profiler/profile_writers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace Qel {
namespace Profiler {

std::string DisplayName(const Frame& frame) {
    switch (frame.kind) {
        case Frame::Kind::kLua:
            return frame.name + " (" + frame.source + ":" + std::to_string(frame.line) + ")";
        case Frame::Kind::kNative: return "[C] " + frame.name;
        default: return frame.name;
    }
}

std::vector<std::uint32_t> PathOf(const CProfileData& data, std::uint32_t node) {
    std::vector<std::uint32_t> path;
    for (; node != 0; node = data.Nodes()[node].parent) path.push_back(node);
    std::reverse(path.begin(), path.end());
    return path;
}

// Bytes that are not UTF-8 (a GBK chunk name) become U+FFFD rather than
// breaking the file.
std::string JsonString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Profiler
}  // namespace Qel
