// Line coverage of a VM's scripts, one run at a time per process: start it
// with the chunk patterns, stop it, write what it counted as an LCOV
// tracefile. The library's extension table and the host's release reach
// coverage through these functions only.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace Qel::Coverage {

struct Settings {
    std::vector<std::string> includePatterns;  // none: every chunk from a file
    std::vector<std::string> excludePatterns;
    bool countStringChunks = false;            // also chunks loaded from strings
};

enum class StartResult {
    kStarted,
    kInvalidPattern,  // error names the pattern and why
    kAlreadyRunning,
    kNotAvailable,    // no VM, a Lua runtime whose records cannot be read, no memory
};

// Starts counting the scripts of L's VM: chunks loaded from now on, and the
// code that runs. Counts of an earlier run are dropped. On failure error
// says why and nothing is installed.
StartResult Start(lua_State* L, const Settings& settings, std::string& error);
// Stops counting and takes coverage's hooks off; the counts stay for Write.
// Does nothing when coverage is not running.
void Stop();
bool IsRunning();
// Writes the counts of the current or last run to the file at utf8Path, as
// an LCOV tracefile, and logs each pattern that has matched no chunk (once
// per run). False, with error holding the path and the reason, when no run
// was started or the file cannot be written.
bool Write(const std::string& utf8Path, std::string& error);
// The host is about to close L's VM: a run on it stops.
void OnVmClosing(lua_State* L);

}  // namespace Qel::Coverage
