// The growing parts of a chunk's counts: lines and functions added as they
// become known.
#include "coverage/coverage_data.h"

namespace Qel {

void CChunkCoverage::AddCodeLine(int line) {
    if (line < 0) return;
    const std::size_t index = static_cast<std::size_t>(line);
    if (index >= hits.size()) hits.resize(index + 1, kNoCode);
    if (hits[index] == kNoCode) hits[index] = 0;
}

// Functions that start on one line form a list linked by index, newest first, since growth of the
// vector moves its elements; the returned reference lasts only until the next function is added.
// After 5-5 and then 5-9, functionAt[5] is 1 and that entry's nextOnSameLine is 0.
FunctionCoverage& CChunkCoverage::AddFunction(int lineDefined, int lastLineDefined,
                                              const std::string& name) {
    const std::size_t index = static_cast<std::size_t>(lineDefined < 0 ? 0 : lineDefined);
    if (index >= functionAt.size()) functionAt.resize(index + 1, -1);
    for (int at = functionAt[index]; at >= 0;) {
        FunctionCoverage& known = functions[static_cast<std::size_t>(at)];
        if (known.lastLineDefined == lastLineDefined) {
            if (known.name.empty()) known.name = name;
            return known;
        }
        at = known.nextOnSameLine;
    }
    functions.push_back({lineDefined, lastLineDefined, name, 0, functionAt[index]});
    functionAt[index] = static_cast<int>(functions.size() - 1);
    return functions.back();
}

std::vector<CChunkCoverage::LineCount> CChunkCoverage::Lines() const {
    std::vector<LineCount> lines;
    for (std::size_t line = 0; line < hits.size(); ++line)
        if (hits[line] != kNoCode) lines.push_back({static_cast<int>(line), hits[line]});
    return lines;
}

}  // namespace Qel
