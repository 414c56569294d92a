// Expressions the client has evaluated in a frame: watches, the debug
// console, breakpoint conditions and log messages. An expression is
// compiled first (one that does not compile changes nothing and fails with
// Lua's message), then run on a thread of its own with an instruction
// budget, so that a stop's own thread is left as it was and an endless loop
// ends with a clear error. Hovers are not run at all: they are names and
// fields, looked up raw.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Dap {

class IClientLink;

// Lua 5.1 has no "\xHH" escape, in which the server shows bytes that are not
// UTF-8: inside the string literals of code, each becomes a decimal escape,
// so that a value shown can be sent back. Comments and long strings are
// left as they are.
std::string TranslateHexEscapes(const std::string& code);

struct EvaluationJob {
    std::string code;          // as the client sent it
    bool allowStatement;       // the debug console: a statement runs too
    lua_Debug* frame;          // whose locals, upvalues and environment it sees; null: the globals
    long long instructionBudget;
    const IClientLink* link;   // null, or a link whose client leaving ends the run
};

// LuaWork (lua_work.h): compiles and runs job (EvaluationJob*); 1 result:
// the expression's first value (nil for a statement). Call it with
// CallLuaWork on the frame's thread.
int EvaluateWork(lua_State* L, void* job);

// A hover's expression: a name and fields ("a.b[1]", "obj:method"). False,
// with the segments unset, for anything else.
struct PathSegment {
    bool isNumber;
    std::string text;
    double number;
};
bool ParsePath(const std::string& expression, std::vector<PathSegment>& segments);

struct PathJob {
    const std::vector<PathSegment>* segments;  // the first is the name
    lua_Debug* frame;                           // null: the globals
};
// LuaWork: the path's value, looked up without running anything (the
// frame's names, then raw fields of tables); 1 result. Raises a message
// when a segment is no table's field.
int LookUpPathWork(lua_State* L, void* job);

}  // namespace Dap
}  // namespace Qel
