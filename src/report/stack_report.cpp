// The stack values line and the traceback lines of the stack report and of
// the crash dump.
#include "report/stack_report.h"

#include "base/frame_description.h"

extern "C" {
#include <lua.h>
}

namespace Qel {

void WriteStackValues(lua_State* L, std::ostream& stream) {
    const int top = lua_gettop(L);
    for (int index = 1; index <= top; ++index) {
        switch (lua_type(L, index)) {
            case LUA_TBOOLEAN: stream << (lua_toboolean(L, index) ? "true" : "false"); break;
            case LUA_TNUMBER: stream << lua_tonumber(L, index); break;
            case LUA_TSTRING: stream << lua_tostring(L, index); break;
            default: stream << lua_typename(L, lua_type(L, index)); break;
        }
        stream << " ; ";
    }
    stream << std::endl;
}

bool WriteTraceLevel(lua_State* L, int level, std::ostream& stream) {
    FrameDescription frame;
    if (!DescribeFrame(L, level, frame)) return false;
    stream << static_cast<unsigned int>(level) << frame.name << " " << frame.source;
    if (frame.showsLine) stream << ":" << frame.currentLine;
    stream << "\n";
    return true;
}

void WriteStackReport(lua_State* L, std::stringstream& stream) {
    stream.clear();
    WriteStackValues(L, stream);
    for (int level = 0; WriteTraceLevel(L, level, stream); ++level) {
    }
}

}  // namespace Qel
