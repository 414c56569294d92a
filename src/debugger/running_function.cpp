// The one check of the VM's call records against lua_getinfo. The records
// are read step by step, each only after the one it is reached through
// has been seen to agree with what the API says.
#include "debugger/running_function.h"

#include <cstring>

#include "base/log_line.h"
#include "vm/hook_protected_call.h"

extern "C" {
#include <lauxlib.h>
}

namespace Qel {

namespace {

enum class Answer { kUnknown, kYes, kNo };
Answer readable = Answer::kUnknown;
bool toldUnreadable = false;

// A probe chunk: a function on known lines that calls the native probe.
const char* const kProbeChunk =
    "local probe = ...\n"
    "local function probed()\n"
    "  local agrees = probe()\n"
    "  return agrees\n"
    "end\n"
    "local agrees = probed()\n"
    "return agrees\n";
const char* const kProbeName = "=running function probe";
const char* const kUnreadable =
    "Lua's call records do not have the layout of Lua 5.1.5: the debugger watches every line "
    "of a script that runs to breakpoints";

bool StateAgrees(lua_State* L) {
    const LuaObjects::State* state = reinterpret_cast<const LuaObjects::State*>(L);
    if (state->stack == nullptr || state->base < state->stack || state->top < state->base ||
        state->top > state->stack_last || state->top - state->base != lua_gettop(L))
        return false;
    // ci == end_ci is a valid state: the last record of the array is in use.
    return state->ci > state->base_ci && state->ci <= state->end_ci && state->ci->base == state->base;
}

bool RecordAgrees(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0 || lua_getinfo(L, "S", &ar) == 0) return false;
    RunningFunction function;
    const bool isLua = ReadRunningFunction(L, level, function);
    if (ar.what[0] == 'C') return !isLua;
    return isLua && function.source == ar.source && function.lineDefined == ar.linedefined &&
           function.lastLineDefined == ar.lastlinedefined;
}

// Called from probed(), at line 3: level 0 is this function, 1 probed()
// (lines 2 to 5), 2 the chunk.
int Probe(lua_State* L) {
    const bool agrees = StateAgrees(L) && RecordAgrees(L, 0) && RecordAgrees(L, 1) &&
                        RecordAgrees(L, 2);
    RunningFunction probed;
    const bool linesSeen = ReadRunningFunction(L, 1, probed) && probed.lineDefined == 2 &&
                           probed.lastLineDefined == 5 &&
                           std::strcmp(probed.source, kProbeName) == 0;
    lua_pushboolean(L, agrees && linesSeen);
    return 1;
}

int RunProbe(lua_State* L) {
    if (luaL_loadbuffer(L, kProbeChunk, std::strlen(kProbeChunk), kProbeName) != 0) return 0;
    lua_pushcfunction(L, Probe);
    lua_call(L, 1, 1);
    readable = lua_toboolean(L, -1) != 0 ? Answer::kYes : Answer::kNo;
    return 0;
}

}  // namespace

bool CanReadRunningFunctions(lua_State* L) {
    if (readable == Answer::kUnknown && L != nullptr) {
        // An error (out of memory) leaves the answer unknown, to be asked again.
        if (HookSafeCpcall(L, RunProbe, nullptr) != 0) lua_pop(L, 1);  /* remove the error */
    }
    if (readable == Answer::kNo && !toldUnreadable) {
        toldUnreadable = true;
        LogLine(kUnreadable);
    }
    return readable == Answer::kYes;
}

void PretendRunningFunctionsUnreadable(bool unreadable) {
    readable = unreadable ? Answer::kNo : Answer::kUnknown;
    toldUnreadable = false;
}

}  // namespace Qel
