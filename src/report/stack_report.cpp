// The stack values line and the traceback lines of the stack report and of
// the crash dump.
#include "report/stack_report.h"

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
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0) return false;
    lua_getinfo(L, "n", &record);
    lua_getinfo(L, "S", &record);
    lua_getinfo(L, "l", &record);
    stream << static_cast<unsigned int>(level) << (record.name != nullptr ? record.name : "(trunk)")
           << " " << record.source;
    if (record.source[0] == '@') stream << ":" << record.currentline;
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
