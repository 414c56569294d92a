// The print command: a value found among the selected frame's locals, then
// its upvalues, then the globals, else the expression evaluated, shown
// through DebugPrint. The Lua side runs protected and holds no C++ object,
// so a Lua error there (running out of memory) skips no destructor.
#include "debugger/print_expression.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/console_io.h"
#include "debugger/debugger.h"
#include "debugger/frame_variables.h"
#include "debugger/messages.h"
#include "debugger/protected_work.h"

namespace Qel {

namespace {

struct PrintJob {
    lua_Debug* frame;
    const char* expression;
    bool found;  // a variable of that name was found (and shown)
};

// Pushes the segments of expression split at every '.' ("a.b..c." gives a,
// b, "", c, ""); returns their count, or 0 when the stack cannot hold them.
int PushSegments(lua_State* L, const char* expression) {
    int count = 1;
    for (const char* c = expression; *c != '\0'; ++c)
        if (*c == '.') ++count;
    if (!lua_checkstack(L, count + LUA_MINSTACK)) return 0;
    const char* start = expression;
    for (;;) {
        const char* dot = std::strchr(start, '.');
        if (dot == nullptr) {
            lua_pushstring(L, start);
            return count;
        }
        lua_pushlstring(L, start, static_cast<std::size_t>(dot - start));
        start = dot + 1;
    }
}

// Pushes the value of the first local of the frame named name, else of its
// function's upvalue of that name; false, with the stack as it was, when
// there is neither.
bool PushLocalOrUpvalue(lua_State* L, lua_Debug* frame, const char* name) {
    const int local = FindLocal(L, frame, name, LocalSelection::kAll);
    if (local != 0) {
        lua_getlocal(L, frame, local);
        return true;
    }
    PushFrameFunction(L, frame);
    const int upvalue = FindUpvalue(L, -1, name);
    if (upvalue != 0) lua_getupvalue(L, -1, upvalue);
    lua_remove(L, upvalue != 0 ? -2 : -1);  /* remove the function */
    return upvalue != 0;
}

// Pushes the global named by the string at nameIndex; false, with the stack
// as it was, when it is nil. A script may give the globals an __index that
// raises (a strict mode): the error ends the protected work as "no such
// variable".
bool PushGlobal(lua_State* L, int nameIndex) {
    lua_pushvalue(L, nameIndex);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (!lua_isnil(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// The lookup and the display, run protected with a PrintJob. DebugPrint is
// called from here, so a stop inside it shows one native level below it, as
// it always has.
int ShowVariable(lua_State* L) {
    PrintJob* job = static_cast<PrintJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const int segments = PushSegments(L, job->expression);
    if (segments == 0) {
        job->found = true;  // a path too long to push shows nothing
        return 0;
    }
    const char* name = lua_tostring(L, 1);
    if (!PushLocalOrUpvalue(L, job->frame, name) && !PushGlobal(L, 1))
        return 0;
    job->found = true;
    PrintValue(L, 2, segments - 1);
    return 0;
}

// print(<expression>) as a chunk of its own: it sees globals only. Failures
// to compile or run are silent. Called from the console's frame, so that a
// stop inside shows the chunk right above the console's level; loading and
// the protected call allocate only under protection.
void Evaluate(lua_State* L, const std::string& expression) {
    const std::string chunk = "print(" + expression + ")";
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, chunk.c_str()) == 0) lua_pcall(L, 0, 0, 0);
    lua_settop(L, top);  /* an error message */
}

}  // namespace

void PrintValue(lua_State* L, int first, int count) {
    // Inside a hook only LUA_MINSTACK slots are sure: the function, the
    // value and one per segment need room first.
    if (!lua_checkstack(L, count + 2)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "DebugPrint");
    lua_insert(L, -2);  /* DebugPrint below the value */
    for (int segment = first; segment < first + count; ++segment) {
        const char* text = lua_tostring(L, segment);
        if (StartsWithDigit(text))
            lua_pushnumber(L, std::atof(text));
        else
            lua_pushvalue(L, segment);
    }
    lua_call(L, count + 1, 0);  // an error ends the protected work, silently
}

void CLuaDebugger::PrintExpression(const char* argument, int selectedLevel) {
    // A copy: Lua code run below may reach a console again, which reads
    // into lineBuffer where the argument lives.
    const std::string expression = argument != nullptr ? std::string(argument) : printHistory;
    if (expression.empty() && argument == nullptr) {
        ConsoleWrite(ConsoleStream::kOutput, Messages::kHistoryEmpty);
        return;
    }
    lua_Debug frame;
    if (lua_getstack(GetLuaState(), selectedLevel, &frame) == 0) {
        ConsoleWrite(ConsoleStream::kOutput, Messages::kPrintLevelGone);
    } else {
        PrintJob job = {&frame, expression.c_str(), false};
        RunProtected(GetLuaState(), ShowVariable, &job);
        if (!job.found) Evaluate(GetLuaState(), expression);
    }
    printHistory = expression;
}

}  // namespace Qel
