// The functions of a compiled chunk as coverage reports them: for each
// prototype of the tree, the lines its instructions stand on and the name
// its chunk gives it, read from the VM's own records. Reads only; it keeps
// no pointer into the VM.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "debugger/running_function.h"

namespace Qel {

struct FunctionLines {
    int lineDefined;      // 0 for a main chunk
    int lastLineDefined;
    std::string name;     // empty when the enclosing code gives none
    std::vector<int> lines;  // with an instruction that can run, ascending, once each
};

// Whether the prototype records (running_function.h) can be read on this
// VM: checked once per process against lua_getinfo on a known chunk, after
// CanReadRunningFunctions. Only then may the functions below be used.
bool CanReadPrototypes(lua_State* L);

// Appends proto (named name) and every prototype nested in it, depth first
// in the order the chunk defines them.
void ReadPrototypeTree(const LuaObjects::Proto& proto, const std::string& name,
                       std::vector<FunctionLines>& functions);

// The prototype of the Lua function at stack index of L; null for anything
// else.
const LuaObjects::Proto* PrototypeAt(lua_State* L, int index);

}  // namespace Qel
