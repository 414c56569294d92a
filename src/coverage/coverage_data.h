// What a coverage run counted, by chunk name: hits per line that holds code
// and calls per function. Filled from the hook and the loader, read by the
// tracefile writer; it knows nothing of Lua.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Qel {

struct FunctionCoverage {
    int lineDefined;      // 0 for a main chunk
    int lastLineDefined;  // 0 for a main chunk
    std::string name;     // as the chunk names it; empty when it does not
    std::uint64_t calls = 0;
    int nextOnSameLine = -1;  // index of another function defined on lineDefined
};

class CChunkCoverage {
public:
    // Marks line as one that holds code; its count starts at 0.
    void AddCodeLine(int line);
    // Counts one run of line. False, counting nothing, when line is not
    // known to hold code: the function running it was not added yet.
    bool CountLine(int line) {
        const std::size_t index = static_cast<std::size_t>(line);
        if (index >= hits.size() || hits[index] == kNoCode) return false;
        ++hits[index];
        return true;
    }

    // The function defined on these lines, added (with name) when it is
    // not known; an empty name is replaced by a later one that is not.
    FunctionCoverage& AddFunction(int lineDefined, int lastLineDefined, const std::string& name);
    // Counts one call of the function on these lines; false when it is not known.
    bool CountCall(int lineDefined, int lastLineDefined) {
        const std::size_t index = static_cast<std::size_t>(lineDefined);
        int at = index < functionAt.size() ? functionAt[index] : -1;
        while (at >= 0 && functions[static_cast<std::size_t>(at)].lastLineDefined != lastLineDefined)
            at = functions[static_cast<std::size_t>(at)].nextOnSameLine;
        if (at < 0) return false;
        ++functions[static_cast<std::size_t>(at)].calls;
        return true;
    }

    // Whether the main chunk's functions were all added (from the chunk
    // as loaded or as compiled again).
    bool IsComplete() const { return complete; }
    void SetComplete() { complete = true; }
    // Whether the chunk was loaded from a file of its name (not a string).
    bool IsFromFile() const { return fromFile; }
    void SetFromFile() { fromFile = true; }

    struct LineCount {
        int line;
        std::uint64_t hits;
    };
    // The lines that hold code, in order, with their counts.
    std::vector<LineCount> Lines() const;
    const std::vector<FunctionCoverage>& Functions() const { return functions; }

private:
    static constexpr std::uint64_t kNoCode = UINT64_MAX;
    std::vector<std::uint64_t> hits;    // by line; kNoCode for lines without code
    std::vector<FunctionCoverage> functions;
    std::vector<int> functionAt;        // by lineDefined: the first of its functions, or -1
    bool complete = false;
    bool fromFile = false;
};

// The chunks by name (as the tracefile names them), in name order.
using CoverageData = std::map<std::string, CChunkCoverage>;

}  // namespace Qel
