// LCOV records in the order lcov itself writes them. Names are made safe
// for the format: a line end would end the record's line and lcov reads a
// function name up to the first comma.
#include "coverage/lcov_tracefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "os/os.h"

namespace Qel {

namespace {

std::string Replaced(std::string text, const char* characters, char replacement) {
    for (char& c : text)
        if (std::strchr(characters, c) != nullptr) c = replacement;
    return text;
}

std::string BaseName(const std::string& chunkName, const FunctionCoverage& function) {
    if (function.lineDefined == 0) return "main chunk";
    if (!function.name.empty()) return function.name;
    return chunkName + ":" + std::to_string(function.lineDefined);
}

// One name per function, in the order of Functions(); a name that more
// than one function would have gets their lines, then a number.
std::vector<std::string> UniqueNames(const std::string& chunkName, const CChunkCoverage& chunk) {
    const std::vector<FunctionCoverage>& functions = chunk.Functions();
    std::vector<std::string> names;
    std::map<std::string, int> uses;
    for (const FunctionCoverage& function : functions) {
        names.push_back(Replaced(BaseName(chunkName, function), ",\r\n", '_'));
        ++uses[names.back()];
    }
    std::map<std::string, int> taken;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (uses[names[i]] > 1)
            names[i] += " (lines " + std::to_string(functions[i].lineDefined) + "-" +
                        std::to_string(functions[i].lastLineDefined) + ")";
        if (++taken[names[i]] > 1) names[i] += " #" + std::to_string(taken[names[i]]);
    }
    return names;
}

void AppendRecord(std::string& text, const std::string& chunkName, const CChunkCoverage& chunk) {
    text += "SF:" + Replaced(chunkName, "\r\n", '?') + "\n";
    const std::vector<FunctionCoverage>& functions = chunk.Functions();
    const std::vector<std::string> names = UniqueNames(chunkName, chunk);
    std::multimap<int, std::size_t> byLine;
    for (std::size_t i = 0; i < functions.size(); ++i)
        byLine.emplace(functions[i].lineDefined == 0 ? 1 : functions[i].lineDefined, i);
    for (const auto& [line, i] : byLine) text += "FN:" + std::to_string(line) + "," + names[i] + "\n";
    std::size_t called = 0;
    for (const auto& entry : byLine) {
        const FunctionCoverage& function = functions[entry.second];
        text += "FNDA:" + std::to_string(function.calls) + "," + names[entry.second] + "\n";
        if (function.calls > 0) ++called;
    }
    text += "FNF:" + std::to_string(functions.size()) + "\nFNH:" + std::to_string(called) + "\n";
    std::size_t hit = 0;
    const std::vector<CChunkCoverage::LineCount> lines = chunk.Lines();
    for (const CChunkCoverage::LineCount& line : lines) {
        text += "DA:" + std::to_string(line.line) + "," + std::to_string(line.hits) + "\n";
        if (line.hits > 0) ++hit;
    }
    text += "LF:" + std::to_string(lines.size()) + "\nLH:" + std::to_string(hit) + "\nend_of_record\n";
}

}  // namespace

std::string FormatLcovTracefile(const CoverageData& chunks) {
    std::string text;
    for (const auto& [name, chunk] : chunks) AppendRecord(text, name, chunk);
    return text;
}

bool WriteTracefile(const std::string& utf8Path, const std::string& text, std::string& error) {
    errno = 0;
    // Binary: lcov reads a carriage return as part of the line.
    std::FILE* file = Os::OpenFile(utf8Path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int reason = errno;
    if (file != nullptr && std::fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (written) return true;
    error = "cannot write coverage file " + utf8Path + ": " +
            std::strerror(reason != 0 ? reason : EIO);
    return false;
}

}  // namespace Qel
