// The runner's protected runs. A failure's message is printed here, as lua
// prints it, only when the library has not seen it: a load failure, or (from
// a library without ProtectedCall) an error that never reached the handler.
#include "orvane/script_runs.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "orvane/lua_calls.h"

namespace OrvaneRunner {

namespace {

void PrintMessage(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "orvane: %s\n", message != nullptr ? message : "(error object is not a string)");
    std::fflush(stderr);
}

// The global arg as lua builds it: arg[0] SCRIPT, arg[1..n] its arguments,
// the runner and the options before SCRIPT at negative indices. Pushes the
// arguments for ... and returns their count.
int PushScriptArguments(lua_State* L, const Options& options) {
    const int total = static_cast<int>(options.commandLine.size());
    const int argumentCount = total - options.scriptIndex - 1;
    luaL_checkstack(L, argumentCount + 3, "too many arguments to script");
    for (int index = options.scriptIndex + 1; index < total; ++index)
        lua_pushstring(L, options.commandLine[index].c_str());
    lua_createtable(L, argumentCount, options.scriptIndex + 1);
    for (int index = 0; index < total; ++index) {
        lua_pushstring(L, options.commandLine[index].c_str());
        lua_rawseti(L, -2, index - options.scriptIndex);
    }
    lua_pushliteral(L, "arg");
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return argumentCount;
}

}  // namespace

ScriptRuns::ScriptRuns(Qel::IOrvane* orvane, ScriptErrors& scriptErrors)
    : host(orvane), L(orvane->GetLuaState()), errors(scriptErrors) {
    PushRawGlobal(L, "loadfile");
    loadfileRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

RunOutcome ScriptRuns::RunInit() {
    const char* init = std::getenv("LUA_INIT");
    if (init == nullptr) return RunOutcome::Done;
    if (init[0] == '@') return RunFile(init + 1);
    return RunChunk(init, "=LUA_INIT");
}

RunOutcome ScriptRuns::RunStartupStep(const StartupStep& step) {
    if (step.kind == StartupStep::Kind::Module) return Require(step.text);
    return RunChunk(step.text, "=(command line)");
}

RunOutcome ScriptRuns::RunScript(const Options& options) {
    const int top = lua_gettop(L);
    const int argumentCount = PushScriptArguments(L, options);
    RunOutcome outcome;
    if (!LoadFile(options.scriptFromStdin ? nullptr : options.script.c_str())) {
        outcome = LoadFailure();
    } else {
        lua_insert(L, top + 1);  /* the chunk below its arguments */
        outcome = Call(argumentCount);
    }
    lua_settop(L, top);
    return outcome;
}

RunOutcome ScriptRuns::RunChunk(const std::string& source, const char* chunkName) {
    const int top = lua_gettop(L);
    RunOutcome outcome = luaL_loadbuffer(L, source.data(), source.size(), chunkName) == 0
                             ? Call(0) : LoadFailure();
    lua_settop(L, top);
    return outcome;
}

RunOutcome ScriptRuns::RunFile(const char* fileName) {
    const int top = lua_gettop(L);
    const RunOutcome outcome = LoadFile(fileName) ? Call(0) : LoadFailure();
    lua_settop(L, top);
    return outcome;
}

// require(name), with the require a script sees at that moment, as lua's -l.
// A module that cannot be required counts as one that could not be loaded.
RunOutcome ScriptRuns::Require(const std::string& name) {
    const int top = lua_gettop(L);
    PushRawGlobal(L, "require");
    lua_pushlstring(L, name.data(), name.size());
    const RunOutcome outcome = Call(1) == RunOutcome::Done ? RunOutcome::Done : RunOutcome::LoadFailed;
    lua_settop(L, top);
    return outcome;
}

// Leaves the compiled chunk (true) or the load error message (false).
bool ScriptRuns::LoadFile(const char* fileName) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, loadfileRef);
    if (fileName != nullptr) lua_pushstring(L, fileName); else lua_pushnil(L);
    if (lua_pcall(L, 1, 2, 0) != 0) return false;  /* the loader's own error */
    if (lua_isfunction(L, -2)) {
        lua_pop(L, 1);  /* the nil beside the chunk */
        return true;
    }
    lua_remove(L, -2);  /* nil, leaving the message */
    return false;
}

RunOutcome ScriptRuns::LoadFailure() {
    PrintMessage(L);
    errors.NoteFailure();
    return RunOutcome::LoadFailed;
}

// Calls the function below the argumentCount values on top through the
// library's protected call: LuaErrorHandler as the message handler, and a
// failure that bypassed it (out of memory) observed, logged and reported.
// In batch mode the function runs on a C function, as in lua, for the
// traceback the observer prints.
RunOutcome ScriptRuns::Call(int argumentCount) {
    if (errors.Batch()) {
        lua_pushcfunction(L, CallThroughCFunction);
        lua_insert(L, -(argumentCount + 2));  /* below the function */
        ++argumentCount;
    }
    const int observedBefore = errors.ObservedCount();
    const int status = Qel::ProtectedCall(host, L, argumentCount, 0);
    if (status == 0) return RunOutcome::Done;
    errors.NoteFailure();
    // A library without the extension leaves such an error unsaid.
    if (status != LUA_ERRRUN && errors.ObservedCount() == observedBefore) PrintMessage(L);
    return RunOutcome::Failed;
}

}  // namespace OrvaneRunner
