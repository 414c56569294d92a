// What one call level of a stopped thread holds: its locals (all of them, or
// those visible at its current line), its function's upvalues, its
// environment, and the scope table in which an expression sees all three.
// Shared by the console's print command and the debug server's scopes,
// variables, evaluation and completions. Nothing here runs Lua code or
// metamethods, and only what says so allocates (and so may raise).
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

// Which locals a walk or a lookup sees.
enum class LocalSelection {
    kAll,      // every local slot in declaration order, temporaries such as "(for index)" too
    kVisible,  // what code at the current line can name: the last local of each name, no temporaries
};

// The callback of ForEachLocal and ForEachUpvalue: the name and the index
// (lua_getlocal's or lua_getupvalue's n), with the value on top of L's
// stack, which the walk pops afterwards. Return false to end the walk. It
// must leave the stack as it found it.
using VariableVisitor = bool (*)(lua_State* L, const char* name, int index, void* context);

// Walks the locals of frame ar. Uses one stack slot; allocates nothing.
void ForEachLocal(lua_State* L, lua_Debug* ar, LocalSelection selection, VariableVisitor visit,
                  void* context);

// Walks the upvalues of the function at functionIndex. Native functions'
// upvalues have the empty name; visible leaves them out. Uses one slot.
void ForEachUpvalue(lua_State* L, int functionIndex, LocalSelection selection, VariableVisitor visit,
                    void* context);

// The index (lua_getlocal's n) of frame ar's local named name: the first of
// that name for kAll, the one code at the current line sees for kVisible;
// 0 when there is none. Pushes nothing.
int FindLocal(lua_State* L, lua_Debug* ar, const char* name, LocalSelection selection);

// The index of the upvalue named name of the function at functionIndex,
// or 0. Pushes nothing.
int FindUpvalue(lua_State* L, int functionIndex, const char* name);

// Pushes frame ar's function (getinfo "f"); and its environment.
void PushFrameFunction(lua_State* L, lua_Debug* ar);
void PushFrameEnvironment(lua_State* L, lua_Debug* ar);

// Where PushNamedValue found a name.
enum class NameSource { kNone, kLocal, kUpvalue, kEnvironment };

// Pushes the value that name has in frame ar: a local (as selection
// picks it), else an upvalue of the frame's function, else the field of
// its environment read raw (no __index runs); nothing, returning kNone,
// when it is none of them or the field is nil. Uses three slots. Makes the
// name's string: call it inside protected work.
NameSource PushNamedValue(lua_State* L, lua_Debug* ar, const char* name, LocalSelection selection);

// Pushes a table in which an expression compiled with it as environment
// sees frame ar's visible locals over its upvalues (copies: assignments do
// not reach them), and whose misses and new names go to the frame's
// environment. With ar null, the table is the globals' own view. Allocates:
// call it inside protected work.
void PushFrameScope(lua_State* L, lua_Debug* ar);

}  // namespace Qel
