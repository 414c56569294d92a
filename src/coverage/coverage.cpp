// The process's coverage run: the recorder, the loader's observer and the
// hook are set up and taken down together here.
#include "coverage/coverage.h"

#include <memory>
#include <new>
#include <set>

#include "base/log_line.h"
#include "coverage/coverage_hook.h"
#include "coverage/coverage_recorder.h"
#include "coverage/lcov_tracefile.h"
#include "coverage/prototype_lines.h"
#include "lua/lua_ex.h"

namespace Qel::Coverage {

namespace {

std::unique_ptr<CCoverageRecorder> recorder;  // of the current or last run
// Set only once Start can no longer fail, and cleared last in Stop. While it is not null, recorder
// is not null either, so ObserveLoad and OnVmClosing use recorder unchecked.
lua_State* countedVm = nullptr;               // while a run goes on
std::set<std::string> warnedPatterns;

void ObserveLoad(lua_State* L) {
    if (countedVm != nullptr) recorder->OnLoadedChunk(L);
}

bool BuildFilter(const Settings& settings, CChunkFilter& filter, std::string& error) {
    for (const std::string& pattern : settings.includePatterns)
        if (!filter.AddInclude(pattern, error)) return false;
    for (const std::string& pattern : settings.excludePatterns)
        if (!filter.AddExclude(pattern, error)) return false;
    return true;
}

// A second Write in the same run finds the line already in the set and logs nothing. The whole
// line is the key, so a text given both as include and as exclude is reported for each.
void WarnOfUnmatchedPatterns() {
    for (const CChunkFilter::Unmatched& unmatched : recorder->Filter().UnmatchedPatterns()) {
        const std::string line = std::string("Coverage: the ") +
                                 (unmatched.include ? "include" : "exclude") + " pattern '" +
                                 unmatched.pattern + "' matched no chunk";
        if (warnedPatterns.insert(line).second) LogLine(line);
    }
}

}  // namespace

StartResult Start(lua_State* L, const Settings& settings, std::string& error) {
    if (countedVm != nullptr) {
        error = "coverage is already running";
        return StartResult::kAlreadyRunning;
    }
    try {
        // Patterns and runtime are checked before the old recorder is dropped, so a refusal here
        // leaves the earlier run's counts for Write.
        CChunkFilter filter;
        if (!BuildFilter(settings, filter, error)) return StartResult::kInvalidPattern;
        if (L == nullptr || !CanReadPrototypes(L)) {
            error = "coverage cannot read the compiled code of this Lua runtime";
            return StartResult::kNotAvailable;
        }
        recorder.reset();
        warnedPatterns.clear();
        recorder = std::make_unique<CCoverageRecorder>(std::move(filter), settings.countStringChunks);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to start coverage";
        return StartResult::kNotAvailable;
    }
    if (!recorder->Open(L)) {
        error = "not enough memory to start coverage";
        return StartResult::kNotAvailable;
    }
    if (!StartCountingThreads(L, recorder.get())) {
        // A failed StartCountingThreads has already taken its hook off; what remains is the
        // recorder's registry table.
        recorder->Close(L, true);
        error = "not enough memory to start coverage";
        return StartResult::kNotAvailable;
    }
    countedVm = L;
    luaex_setloadobserver(ObserveLoad);
    return StartResult::kStarted;
}

void Stop() {
    if (countedVm == nullptr) return;
    // The hook goes first, because Close empties the source tables that counting looks in. The
    // counts by chunk survive Close.
    StopCountingThreads(countedVm);
    // An observer set by other code since Start stays in place.
    if (luaex_getloadobserver() == ObserveLoad) luaex_setloadobserver(nullptr);
    recorder->Close(countedVm, true);
    countedVm = nullptr;
}

bool IsRunning() { return countedVm != nullptr; }

bool Write(const std::string& utf8Path, std::string& error) {
    if (recorder == nullptr) {
        error = "cannot write coverage file " + utf8Path + ": coverage was not started";
        return false;
    }
    std::string text;
    try {
        // Compiles file chunks not yet seen whole, such as those loaded before Start, so that
        // their functions that never ran are listed with 0 calls.
        recorder->CompleteFromFiles();
        WarnOfUnmatchedPatterns();
        text = FormatLcovTracefile(recorder->Data());
    } catch (const std::bad_alloc&) {
        error = "cannot write coverage file " + utf8Path + ": not enough memory";
        return false;
    }
    return WriteTracefile(utf8Path, text, error);
}

// IsOfVm compares allocators, so L may be a different thread of the VM than the one Start was
// given; Stop works on countedVm.
void OnVmClosing(lua_State* L) {
    if (countedVm != nullptr && recorder->IsOfVm(L)) Stop();
}

}  // namespace Qel::Coverage
