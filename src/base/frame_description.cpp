// The description of one call level, shared by the console's backtrace and
// the stack report. Standard Lua API only; no output here.
#include "base/frame_description.h"

extern "C" {
#include <lua.h>
}

namespace Qel {

bool DescribeFrame(lua_State* L, int level, FrameDescription& description) {
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0) return false;
    lua_getinfo(L, "n", &record);
    lua_getinfo(L, "S", &record);
    lua_getinfo(L, "l", &record);
    const bool named = record.name != nullptr && record.name[0] != '\0';
    description.name = named ? record.name : "(trunk)";
    description.source = record.source;
    description.currentLine = record.currentline;
    description.showsLine = record.source[0] == '@';
    return true;
}

}  // namespace Qel
