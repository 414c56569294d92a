// How the client is shown Lua values: a value's text, without calling
// metamethods, and a table key as a Lua literal ("name", "[1]", "[\"a b\"]").
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Dap {

// The value at index, as the variables view shows it; strings quoted.
std::string DisplayValue(lua_State* L, int index);
// The key at index as it would be written after a table: an identifier
// string bare, anything else in brackets.
std::string KeyLiteral(lua_State* L, int index);

}  // namespace Dap
}  // namespace Qel
