// The lines of a chunk that hold code, read from the debug information of
// its compiled form, so that a breakpoint on a blank or comment line can be
// refused. Uses only the official Lua API.
#pragma once

#include <set>
#include <string>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Dap {

// Compiles source (not running it; a first line starting with '#' is left
// out, as the loader of script files does) and fills lines with every line
// that an instruction of the chunk or of a function in it belongs to. False, with
// error set to the compiler's message, when source does not compile. Leaves
// L's stack as it found it.
bool CollectCodeLines(lua_State* L, const std::string& source, std::set<int>& lines,
                      std::string& error);

}  // namespace Dap
}  // namespace Qel
