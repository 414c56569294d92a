// Running the command line's Lua code on the host's state, as the lua
// interpreter runs it: LUA_INIT, -e chunks, -l modules and SCRIPT with its
// arguments (the global arg and ...). Every run is a protected call with the
// library's LuaErrorHandler, so a script error meets the debug console, the
// crash report or the batch observer exactly as in the host's own DoFile,
// running out of memory (which Lua reports without the handler) included.
#pragma once

#include <string>

#include "orvane/runner_options.h"
#include "orvane/script_errors.h"

struct lua_State;

namespace OrvaneRunner {

enum class RunOutcome {
    Done,        // loaded and ran to its end
    LoadFailed,  // not loaded (or, for -l, not required); the reason is printed
    Failed       // loaded, then a script error ended it
};

class ScriptRuns {
public:
    // Keeps Lua's loadfile as the library installed it (reading through the
    // chosen file access), before any script can replace it.
    ScriptRuns(Qel::IOrvane* host, ScriptErrors& errors);
    ScriptRuns(const ScriptRuns&) = delete;
    ScriptRuns& operator=(const ScriptRuns&) = delete;

    // LUA_INIT: "@FILE" runs FILE, anything else runs as a chunk named
    // "=LUA_INIT"; Done when the variable is not set.
    RunOutcome RunInit();
    RunOutcome RunStartupStep(const StartupStep& step);
    // Sets the global arg from the command line, then runs SCRIPT (standard
    // input for "-") with its arguments.
    RunOutcome RunScript(const Options& options);

private:
    RunOutcome RunChunk(const std::string& source, const char* chunkName);
    RunOutcome RunFile(const char* fileName);
    RunOutcome Require(const std::string& name);
    bool LoadFile(const char* fileName);
    RunOutcome LoadFailure();
    RunOutcome Call(int argumentCount);

    Qel::IOrvane* host;
    lua_State* L;
    ScriptErrors& errors;
    int loadfileRef;
};

}  // namespace OrvaneRunner
