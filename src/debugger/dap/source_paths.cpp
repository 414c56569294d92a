// Chunk names to client paths and back.
#include "debugger/dap/source_paths.h"

namespace Qel {
namespace Dap {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The separator root uses, "/" when it shows none.
char SeparatorOf(const std::string& root) {
    // A root that mixes both kinds, such as "C:/game\data", gets "/".
    return root.find('\\') != std::string::npos && root.find('/') == std::string::npos ? '\\'
                                                                                     : '/';
}

}  // namespace

// Replaces characters one for one, so an offset found in the folded text also fits the original.
std::string FoldName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    return folded;
}

bool IsAbsolutePath(const std::string& path) {
    if (!path.empty() && IsSeparator(path[0])) return true;
    // "C:ai.lua" has no separator after the colon and counts as relative.
    return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

std::string ChunkNameForClientPath(const std::string& root, const std::string& path) {
    std::string base = FoldName(root);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string folded = FoldName(path);
    // With root "C:\Game\" the base is "c:/game", so "c:/game/Scripts/AI.lua" gives
    // "@Scripts/AI.lua" in its original case. The separator test keeps "C:/GameData/x.lua" out.
    if (!base.empty() && folded.size() > base.size() + 1 &&
        folded.compare(0, base.size(), base) == 0 && folded[base.size()] == '/') {
        std::size_t start = base.size();
        while (start < path.size() && IsSeparator(path[start])) ++start;
        return "@" + path.substr(start);
    }
    return "@" + path;
}

// Root "C:\Game" and "./scripts/ai.lua" give "C:\Game\scripts\ai.lua". The early return for an
// empty root is also what makes path.back() valid below.
std::string ClientPathForChunk(const std::string& root, const std::string& fileName) {
    if (IsAbsolutePath(fileName) || root.empty()) return fileName;
    const char separator = SeparatorOf(root);
    std::string relative = fileName;
    // Repeats, so ".\./ai.lua" loses both prefixes; "../" does not match and stays.
    while (relative.size() >= 2 && relative[0] == '.' && IsSeparator(relative[1]))
        relative.erase(0, 2);
    for (char& c : relative) {
        if (IsSeparator(c)) c = separator;
    }
    std::string path = root;
    if (!IsSeparator(path.back())) path += separator;
    return path + relative;
}

}  // namespace Dap
}  // namespace Qel
