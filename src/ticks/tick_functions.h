// The cores of RegisterLuaTick, RegisterLuaTickEx and UnRegisterLuaTick (the
// exports themselves are declared in Orvane.h), and the number conversions
// they share.
#pragma once

struct lua_State;

namespace Qel {

class CLuaTick;

// A tick interval from a Lua number: truncated toward zero to a 64-bit
// integer, whose low 32 bits are the interval (so -1 gives 4294967295).
// False for a number that is not finite or lies outside the 64-bit range.
bool ToTickInterval(double number, unsigned int& interval);

// A tick id from a Lua number: truncated toward zero. False for a number
// outside the signed 32-bit range (no tick has such an id).
bool ToTickId(double number, int& id);

// The checks and stack work of the registering exports. The listed
// arguments (function, interval; for the Ex form also the name) are the last
// values on the stack. On success the function is stored with luaL_ref, the
// tick made and recorded in registeredTicks under that id, the id pushed,
// the interval stored in interval and the tick returned; the caller adds it
// to the tick manager. A failed check raises a Lua error naming the function
// and the argument and changes nothing; so does an L that is not a thread of
// the host's VM, where the tick could never fire. Must be called from a lua_CFunction
// whose frame holds no C++ object with a destructor.
CLuaTick* CreateLuaTick(lua_State* L, unsigned int& interval);
CLuaTick* CreateLuaTickEx(lua_State* L, unsigned int& interval);

}  // namespace Qel
