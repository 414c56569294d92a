// The text of a Lua error value, as the library prints and reports it.
// Allocates nothing, so it can word even an out-of-memory error.
#pragma once

struct lua_State;

namespace Qel {

// Room for "(error object is a <type name> value)" and for any number.
constexpr int kErrorTextBufferSize = 64;

// The text of the value at index: a string as it is; a number as Lua writes
// it ("%.14g"), written into buffer and not converted in place; anything
// else "(error object is a %s value)" with its type name, written into
// buffer. Raises nothing and leaves the stack as it is.
const char* ErrorText(lua_State* L, int index, char (&buffer)[kErrorTextBufferSize]);

}  // namespace Qel
