// The stack values line and the traceback lines of the stack report and of
// the crash dump.
#include "report/stack_report.h"

#include "base/frame_description.h"

extern "C" {
#include <lua.h>
}

namespace Qel {

// Every traceback line comes from AppendTraceLevel, so the stream and string callers share one
// format; WriteStackReport puts this values line ahead of them.
void WriteStackValues(lua_State* L, std::ostream& stream) {
    const int top = lua_gettop(L);
    for (int index = 1; index <= top; ++index) {
        switch (lua_type(L, index)) {
            case LUA_TBOOLEAN: stream << (lua_toboolean(L, index) ? "true" : "false"); break;
            case LUA_TNUMBER: stream << lua_tonumber(L, index); break;
            // Reached only for real strings: lua_tostring would turn a number on the stack into a
            // string in place.
            case LUA_TSTRING: stream << lua_tostring(L, index); break;
            default: stream << lua_typename(L, lua_type(L, index)); break;
        }
        stream << " ; ";
    }
    stream << std::endl;
}

bool WriteTraceLevel(lua_State* L, int level, std::ostream& stream) {
    std::string line;
    if (!AppendTraceLevel(L, level, line)) return false;
    stream << line;
    return true;
}

bool AppendTraceLevel(lua_State* L, int level, std::string& text) {
    FrameDescription frame;
    if (!DescribeFrame(L, level, frame)) return false;
    text += std::to_string(static_cast<unsigned int>(level));
    text += frame.name;
    text += ' ';
    text += frame.source;
    if (frame.showsLine) {
        text += ':';
        text += std::to_string(frame.currentLine);
    }
    text += '\n';
    return true;
}

void WriteStackReport(lua_State* L, std::stringstream& stream) {
    // Resets the error flags, not the text: a stream still marked as failed would drop the whole
    // report.
    stream.clear();
    WriteStackValues(L, stream);
    for (int level = 0; WriteTraceLevel(L, level, stream); ++level) {
    }
}

}  // namespace Qel
