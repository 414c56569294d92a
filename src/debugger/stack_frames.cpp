// Stack inspection at a stop: backtrace lines, frame selection and printing
// values (locals, then upvalues, then globals, then evaluation). Every
// operation leaves the Lua stack as it found it.
#include "debugger/stack_frames.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/debugger.h"
#include "debugger/messages.h"

namespace Qel {

namespace {

// "a.b..c." gives a, b, "", c, "".
PathSegments SplitAtDots(const std::string& expression) {
    PathSegments segments;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type dot = expression.find('.', start);
        segments.push_back(expression.substr(start, dot - start));
        if (dot == std::string::npos) return segments;
        start = dot + 1;
    }
}

// Pushes the value of the first local of the frame named name; false, with
// the stack as it was, when there is none.
bool PushLocal(lua_State* L, lua_Debug* frame, const std::string& name) {
    for (int n = 1;; ++n) {
        const char* localName = lua_getlocal(L, frame, n);
        if (localName == nullptr) return false;
        if (name == localName) return true;
        lua_pop(L, 1);
    }
}

// The same for the upvalues of the frame's function.
bool PushUpvalue(lua_State* L, lua_Debug* frame, const std::string& name) {
    lua_getinfo(L, "f", frame);  /* push the frame's function */
    for (int n = 1;; ++n) {
        const char* upvalueName = lua_getupvalue(L, -1, n);
        if (upvalueName == nullptr) break;
        if (name == upvalueName) {
            lua_remove(L, -2);  /* remove the function */
            return true;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);  /* remove the function */
    return false;
}

// Global lookups run protected: a script may give the globals an __index
// that raises (a strict mode), and nothing may raise in the console's frames.
int GetGlobal(lua_State* L) {
    lua_gettable(L, LUA_GLOBALSINDEX);  /* the name at 1 */
    return 1;
}

// DebugPrint(value, segments...), looked up inside the protected call.
int CallDebugPrint(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "DebugPrint");
    lua_insert(L, 1);  /* DebugPrint below the value */
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

bool PushGlobal(lua_State* L, const std::string& name) {
    lua_pushcfunction(L, GetGlobal);
    lua_pushlstring(L, name.data(), name.size());
    if (lua_pcall(L, 1, 1, 0) == 0 && !lua_isnil(L, -1)) return true;
    lua_pop(L, 1);  /* nil, or the error */
    return false;
}

// print(<expression>) as a chunk of its own: it sees globals only. Failures
// to compile or run are silent.
void Evaluate(lua_State* L, const std::string& expression) {
    const std::string chunk = "print(" + expression + ")";
    if (luaL_loadstring(L, chunk.c_str()) == 0) lua_pcall(L, 0, 0, 0);
}

}  // namespace

int GetCurrentLine(lua_State* L, int level) {
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0) return -1;
    lua_getinfo(L, "l", &record);
    return record.currentline;
}

bool PrintStackFrame(lua_State* L, int level) {
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0) return false;
    lua_getinfo(L, "n", &record);
    lua_getinfo(L, "S", &record);
    lua_getinfo(L, "l", &record);
    std::printf("#%d  %s %s", level, record.name != nullptr ? record.name : "(trunk)",
                record.source);
    if (record.source[0] == '@') std::printf(":%d", record.currentline);
    std::fputs("\n", stdout);
    return true;
}

void PrintValue(lua_State* L, const PathSegments& path) {
    // Inside a hook only LUA_MINSTACK slots are sure: the call, the value
    // and one per segment need room first.
    if (path.size() > static_cast<std::size_t>(INT_MAX - 2) ||
        !lua_checkstack(L, static_cast<int>(path.size()) + 2)) {
        lua_pop(L, 1);  /* a path too long to push shows nothing */
        return;
    }
    lua_pushcfunction(L, CallDebugPrint);
    lua_insert(L, -2);  /* the call below the value */
    for (const std::string& segment : path) {
        if (StartsWithDigit(segment.c_str()))
            lua_pushnumber(L, std::atof(segment.c_str()));
        else
            lua_pushlstring(L, segment.data(), segment.size());
    }
    if (lua_pcall(L, static_cast<int>(path.size()) + 1, 0, 0) != 0) lua_pop(L, 1);
}

void CLuaDebugger::PrintBacktrace() {
    for (int level = 0; PrintStackFrame(luaState, level); ++level) {
    }
}

void CLuaDebugger::SelectFrame(const char* argument, int& selectedLevel, int& listLine,
                               bool& listRanOut) {
    if (argument == nullptr) {
        listLine = GetCurrentLine(luaState, selectedLevel);
    } else {
        lua_Debug record;
        const int level = StartsWithDigit(argument) ? std::atoi(argument) : -1;
        if (level < 0 || lua_getstack(luaState, level, &record) == 0) {
            std::fputs(Messages::kInvalidFrame, stderr);
            return;
        }
        selectedLevel = level;
        listLine = GetCurrentLine(luaState, level);
        listRanOut = false;
    }
    PrintStackFrame(luaState, selectedLevel);
    ShowSourceLine(luaState, selectedLevel, listLine, true);
}

void CLuaDebugger::PrintExpression(const char* argument, int selectedLevel) {
    // A copy: Lua code run below may reach a console again, which reads
    // into lineBuffer where the argument lives.
    const std::string expression = argument != nullptr ? std::string(argument) : printHistory;
    if (expression.empty() && argument == nullptr) {
        std::fputs(Messages::kHistoryEmpty, stdout);
        return;
    }
    lua_State* L = luaState;
    const int top = lua_gettop(L);
    lua_Debug frame;
    if (lua_getstack(L, selectedLevel, &frame) == 0) {
        std::fputs(Messages::kPrintLevelGone, stdout);
    } else {
        PathSegments path = SplitAtDots(expression);
        const std::string name = path.front();
        path.erase(path.begin());
        if (PushLocal(L, &frame, name) || PushUpvalue(L, &frame, name) || PushGlobal(L, name))
            PrintValue(L, path);
        else
            Evaluate(L, expression);
    }
    lua_settop(L, top);
    printHistory = expression;
}

}  // namespace Qel
