// The breakpoint requests: line breakpoints bound to chunk names through the
// source root (or a source reference), checked against the lines that hold
// code, and the exception filters.
#include <cstdio>
#include <utility>

#include "debugger/dap/code_lines.h"
#include "debugger/dap/requests.h"
#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"

namespace Qel {
namespace Dap {

namespace {

using T = ArgumentType;

const ArgumentRule kSourceRules[] = {Optional("path", T::kString), Optional("name", T::kString),
                                     Optional("sourceReference", T::kInteger), kEndOfRules};
const ArgumentRule kBreakPointRules[] = {
    {"line", T::kInteger, true, 1, kMaxProtocolInteger}, Optional("column", T::kInteger),
    Optional("condition", T::kString), Optional("hitCondition", T::kString), Optional("logMessage", T::kString),
    kEndOfRules};

// The exception filters: "all" also stops at errors a script's pcall catches.
struct ExceptionFilter {
    const char* filter;
    const char* label;
    bool byDefault;
};
const ExceptionFilter kExceptionFilters[] = {
    {"all", "All script errors", false},
    {"uncaught", "Uncaught errors", true},
};

bool ReadDiskText(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[8192];
    std::size_t count;
    try {
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return true;
}

struct CodeLines {
    bool known = false;  // false: the text cannot be read here; breakpoints are taken on trust
    std::set<int> lines;
    std::string error;   // the compiler's message, when it does not compile
};

CodeLines CodeLinesOf(lua_State* L, const std::string& clientPath, const std::string& chunkName) {
    CodeLines result;
    std::string text;
    result.known = (!clientPath.empty() && ReadDiskText(clientPath, text)) ||
                   CSourceCatalog::ReadChunkText(chunkName, text);
    if (result.known && !CollectCodeLines(L, text, result.lines, result.error)) result.lines.clear();
    return result;
}

void WriteResult(CJsonWriter& body, int id, bool verified, int line, const std::string& message) {
    body.BeginObject();
    if (id != 0) body.Field("id", id);
    body.Field("verified", verified);
    body.Field("line", line);
    if (!message.empty()) body.Field("message", message);
    body.EndObject();
}

}  // namespace

// A file chunk may have been loaded under its name below the source root or
// under the client's full path; the breakpoint binds to both. A source
// reference names its chunk exactly.
std::vector<std::string> CSession::ChunkNamesFor(const CArguments& source) {
    std::vector<std::string> names;
    const long long reference = source.Integer("sourceReference", 0);
    const std::string path = source.String("path");
    if (reference > 0) {
        const std::string* chunk = sources.ChunkOf(reference);
        if (chunk == nullptr) throw RequestFailure{"no source " + std::to_string(reference) + " was given out"};
        names.push_back(*chunk);
    } else if (!path.empty()) {
        names.push_back(ChunkNameForClientPath(EffectiveSourceRoot(sourceRoot), path));
        if (names[0] != "@" + path) names.push_back("@" + path);
    } else {
        throw RequestFailure{"a breakpoint source needs a path or a sourceReference"};
    }
    return names;
}

void CSession::SetBreakPoints(const CArguments& arguments, CJsonWriter& body) {
    const CArguments source(arguments.Member("source"), "source.");
    source.Check(kSourceRules);
    // The old form: lines without anything else.
    const bool linesOnly = !arguments.Has("breakpoints") && arguments.Has("lines");
    const CJsonValue& wanted = arguments.Member(linesOnly ? "lines" : "breakpoints");
    for (const CJsonValue& entry : wanted.Items()) {
        if (linesOnly) {
            if (!entry.IsIntegral() || entry.Integer() < 1 || entry.Integer() > kMaxProtocolInteger)
                throw RequestFailure{"the argument lines must hold line numbers"};
        } else {
            if (!entry.IsObject()) throw RequestFailure{"the argument breakpoints must hold objects"};
            CArguments(entry, "breakpoints[].").Check(kBreakPointRules);
        }
    }
    FileBreakPoints file;
    file.chunkNames = ChunkNamesFor(source);
    const CodeLines code = CodeLinesOf(WorkThread(), source.String("path"), file.chunkNames[0]);
    body.Key("breakpoints");
    body.BeginArray();
    for (const CJsonValue& entry : wanted.Items()) {
        const CArguments breakPoint(entry);
        const int line = static_cast<int>(linesOnly ? entry.Integer() : breakPoint.Integer("line", 0));
        std::string why;
        if (code.known && code.lines.count(line) == 0) {
            why = code.error.empty() ? "No code on line " + std::to_string(line)
                                     : "The file does not compile: " + code.error;
        } else {
            IsHitCondition(breakPoint.String("hitCondition"), why);  // why stays empty when it is one
        }
        if (!why.empty()) {
            WriteResult(body, 0, false, line, why);
            continue;
        }
        LineBreakPoint& added = file.lines[line];
        added.id = nextBreakPointId++;
        added.condition = breakPoint.String("condition");
        added.hitCondition = breakPoint.String("hitCondition");
        added.logMessage = breakPoint.String("logMessage");
        WriteResult(body, added.id, true, line, std::string());
    }
    body.EndArray();
    const std::string fileKey = FoldName(file.chunkNames[0]);
    ReplaceFileBreakPoints(fileKey, std::move(file));
    if (!stopped) ChangeHookMasks();  // a stop applies it when it ends
}

// Everything is made first; then the new state replaces the old without a
// step that can fail, so a failure leaves the breakpoints as they were.
// The other files' breakpoints keep their hit counts.
void CSession::ReplaceFileBreakPoints(const std::string& fileKey, FileBreakPoints file) {
    std::map<std::string, FileBreakPoints> files = breakPointFiles;
    std::map<std::pair<std::string, int>, LineBreakPoint> extras = breakPointExtras;
    const auto old = files.find(fileKey);
    if (old != files.end()) {
        for (const auto& line : old->second.lines) {
            for (const std::string& name : old->second.chunkNames) extras.erase({FoldName(name), line.first});
        }
        files.erase(old);
    }
    for (const auto& line : file.lines) {
        for (const std::string& name : file.chunkNames) extras[{FoldName(name), line.first}] = line.second;
    }
    if (!file.lines.empty()) files[fileKey] = std::move(file);
    std::unique_ptr<CBreakPointSet> set(new CBreakPointSet);
    for (const auto& entry : files) {
        for (const auto& line : entry.second.lines) {
            for (const std::string& name : entry.second.chunkNames) {
                if (!set->Add(name.c_str(), static_cast<unsigned int>(line.first))) throw std::bad_alloc();
            }
        }
    }
    breakPointFiles.swap(files);
    breakPointExtras.swap(extras);
    breakPoints.swap(set);
    OnBreakPointsChanged();
}

void SetBreakpointsRequest(CRequest& request) { request.session.SetBreakPoints(request.arguments, request.body); }

void SetExceptionBreakpointsRequest(CRequest& request) {
    bool all = false, uncaught = false;
    request.body.Key("breakpoints");
    request.body.BeginArray();
    for (const CJsonValue& filter : request.arguments.Member("filters").Items()) {
        const std::string& name = filter.Text();
        if (name == "all") all = true;
        if (name == "uncaught") uncaught = true;
        request.body.BeginObject();
        request.body.Field("verified", name == "all" || name == "uncaught");
        request.body.EndObject();
    }
    request.body.EndArray();
    request.session.SetExceptionFilters(all, uncaught);
}

void WriteExceptionFilters(CJsonWriter& writer) {
    writer.BeginArray();
    for (const ExceptionFilter& filter : kExceptionFilters) {
        writer.BeginObject();
        writer.Field("filter", filter.filter);
        writer.Field("label", filter.label);
        writer.Field("default", filter.byDefault);
        writer.EndObject();
    }
    writer.EndArray();
}

}  // namespace Dap
}  // namespace Qel
