// The one place that words an error value, for the handler and for the
// failures that bypass it.
#include "base/error_text.h"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luaconf.h>
}

namespace Qel {

const char* ErrorText(lua_State* L, int index, char (&buffer)[kErrorTextBufferSize]) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: return lua_tostring(L, index);
        case LUA_TNUMBER:
            std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, lua_tonumber(L, index));
            return buffer;
        default:
            std::snprintf(buffer, sizeof buffer, "(error object is a %s value)",
                          luaL_typename(L, index));
            return buffer;
    }
}

}  // namespace Qel
