// The breakpoint requests: line breakpoints bound to chunk names through the
// source root, checked against the lines that hold code, and the exception
// filters.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "debugger/dap/code_lines.h"
#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"

namespace Qel {
namespace Dap {

namespace {

// The text is appended to, never cleared. A file that does not open leaves it untouched, so
// CodeLinesOf can try its second source with the same string.
bool ReadDiskText(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[8192];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
    return true;
}

}  // namespace

// The configured root wins. Without one, the process's current directory is asked for on each
// call, and a failure gives an empty string instead of an exception.
std::string CSession::EffectiveSourceRoot() const {
    if (!sourceRoot.empty()) return sourceRoot;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string();
}

// known is false when the file cannot be read here: its breakpoints are
// taken on trust.
std::set<int> CSession::CodeLinesOf(const std::string& clientPath, const std::string& chunkName,
                                    std::string& error, bool& known) {
    std::set<int> lines;
    std::string text;
    // The client's own path is tried first, and the chunk's file, named without its '@', only when
    // that fails.
    known = (!clientPath.empty() && ReadDiskText(clientPath, text)) ||
            (chunkName.size() > 1 && chunkName[0] == '@' && ReadChunkFile(chunkName.substr(1), text));
    // A file that was read but does not compile stays known with no lines, so each breakpoint in
    // it is refused with the compile error.
    if (known && !CollectCodeLines(mainState, text, lines, error)) lines.clear();
    return lines;
}

// The new set is filled completely before it takes the old one's place. The filter is handed a raw
// pointer to the set, so it must be told after the swap, which destroys the old set.
void CSession::ReplaceBreakPointSet() {
    std::unique_ptr<CBreakPointSet> replacement(new CBreakPointSet);
    for (const auto& file : breakPointNamesByFile) {
        for (const auto& line : file.second) {
            for (const std::string& name : line.second)
                replacement->Add(name.c_str(), static_cast<unsigned int>(line.first));
        }
    }
    breakPoints = std::move(replacement);
    OnBreakPointsChanged();
}

// A file chunk may have been loaded under its name below the source root or
// under the client's full path; the breakpoint binds to both.
Json CSession::SetBreakPoints(const Json& arguments) {
    const Json& source = arguments.at("source");
    const std::string path = source.value("path", std::string());
    const int reference = source.value("sourceReference", 0);
    std::vector<std::string> chunkNames;
    // References count from 1: reference 1 is index 0, and 0 means none was sent. One that is out
    // of range or names no '@' chunk falls through to the path.
    if (reference > 0 && reference <= static_cast<int>(referencedSources.size()) &&
        referencedSources[reference - 1][0] == '@') {
        chunkNames.push_back(referencedSources[reference - 1]);
    } else if (!path.empty()) {
        chunkNames.push_back(ChunkNameForClientPath(EffectiveSourceRoot(), path));
        if (chunkNames[0] != "@" + path) chunkNames.push_back("@" + path);
    } else {
        throw RequestFailure{"a breakpoint source needs a path or a known sourceReference"};
    }
    const std::string fileKey = FoldName(chunkNames[0]);
    // The extras go by the names stored with the old breakpoints, since this request may bind the
    // file to others. For a new file the lookup makes an empty entry, which the erase below
    // removes.
    for (const auto& line : breakPointNamesByFile[fileKey]) {
        for (const std::string& name : line.second) breakPointExtras.erase({FoldName(name), line.first});
    }
    breakPointNamesByFile.erase(fileKey);

    std::string compileError;
    bool known = false;
    const std::set<int> codeLines = CodeLinesOf(path, chunkNames[0], compileError, known);
    Json results = Json::array();
    const Json requested = arguments.value("breakpoints", Json::array());
    for (const Json& wanted : requested) {
        const int line = wanted.at("line").get<int>();
        if (known && codeLines.count(line) == 0) {
            const std::string message = compileError.empty()
                                            ? "No code on line " + std::to_string(line)
                                            : "The file does not compile: " + compileError;
            results.push_back({{"verified", false}, {"line", line}, {"message", message}});
            continue;
        }
        LineBreakPoint breakPoint;
        // Ids keep rising across requests, so a breakpoint sent again gets a new one.
        breakPoint.id = nextBreakPointId++;
        breakPoint.condition = wanted.value("condition", std::string());
        breakPoint.hitCondition = wanted.value("hitCondition", std::string());
        breakPoint.logMessage = wanted.value("logMessage", std::string());
        // Each name holds its own copy under the same id, so hits are counted separately for each
        // chunk name. A line sent twice keeps the later settings.
        for (const std::string& name : chunkNames) breakPointExtras[{FoldName(name), line}] = breakPoint;
        breakPointNamesByFile[fileKey][line] = chunkNames;
        results.push_back({{"id", breakPoint.id}, {"verified", true}, {"line", line}});
    }
    // The lookup creates the entry again when no line was accepted, hence the erase.
    if (breakPointNamesByFile[fileKey].empty()) breakPointNamesByFile.erase(fileKey);
    // Needed even when every line was refused, to drop the file's old breakpoints. It comes before
    // the masks, which are worked out from the new set.
    ReplaceBreakPointSet();
    if (!stopped) ChangeHookMasks();  // a stop applies it when it ends
    return {{"breakpoints", results}};
}

Json CSession::SetExceptionBreakPoints(const Json& arguments) {
    // Both flags start cleared, so a filter the client leaves out is switched off.
    stopOnAllErrors = stopOnUncaughtErrors = false;
    Json results = Json::array();
    for (const Json& filter : arguments.value("filters", Json::array())) {
        const std::string name = filter.get<std::string>();
        if (name == "all") stopOnAllErrors = true;
        if (name == "uncaught") stopOnUncaughtErrors = true;
        // One answer per filter, in the order sent; an unknown name changes nothing and is
        // reported as unverified.
        results.push_back({{"verified", name == "all" || name == "uncaught"}});
    }
    return {{"breakpoints", results}};
}

}  // namespace Dap
}  // namespace Qel
