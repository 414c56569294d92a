// The console's protected calls into Lua and its report of Lua errors.
#include "debugger/protected_work.h"

#include "base/error_text.h"
#include "debugger/console_io.h"
#include "debugger/messages.h"
#include "vm/hook_protected_call.h"

namespace Qel {

void PrintLuaError(lua_State* L) {
    char buffer[kErrorTextBufferSize];  // the text allocates nothing
    ConsolePrintf(ConsoleStream::kOutput, Messages::kLuaErrorFormat, ErrorText(L, -1, buffer));
}

bool RunProtected(lua_State* L, lua_CFunction work, void* data) {
    const int top = lua_gettop(L);
    const bool ran = HookSafeCpcall(L, work, data) == 0;
    lua_settop(L, top);  /* the error value */
    return ran;
}

}  // namespace Qel
