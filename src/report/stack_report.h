// Plain-text reports of a Lua state's stack: the values on it and one
// traceback line per active call level. Standard Lua API only.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

struct lua_State;

namespace Qel {

// One line: each value's text followed by " ; ", then std::endl. Numbers use
// the stream's own formatting; strings end at their first zero byte; other
// types appear as their type names. Leaves the Lua stack unchanged.
void WriteStackValues(lua_State* L, std::ostream& stream);

// Writes the traceback line of call level `level` ("<level><name> <source>",
// the name "(trunk)" for an unnamed level, then ":<line>" for file chunks,
// then "\n"; described as the console's backtrace describes it). False,
// writing nothing, when the level does not exist. Leaves the Lua stack
// unchanged.
bool WriteTraceLevel(lua_State* L, int level, std::ostream& stream);

// As WriteTraceLevel, appending to text: for the error paths, which build
// their texts without a stream (constructing one may not fail cleanly when
// memory is out). May throw std::bad_alloc.
bool AppendTraceLevel(lua_State* L, int level, std::string& text);

// Resets the stream's error state, then writes the values line and the
// traceback lines of every level from 0 up.
void WriteStackReport(lua_State* L, std::stringstream& stream);

}  // namespace Qel
