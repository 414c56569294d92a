// Frames at a stop: backtrace lines, the backtrace and frame selection.
// Nothing here changes the Lua stack.
#include "debugger/stack_frames.h"

#include <cstdlib>

#include "base/frame_description.h"
#include "debugger/console_io.h"
#include "debugger/debugger.h"
#include "debugger/messages.h"

namespace Qel {

// Gives -1 both for a level past the end of the stack and for a native function, for which Lua
// itself reports -1.
int GetCurrentLine(lua_State* L, int level) {
    lua_Debug record;
    if (lua_getstack(L, level, &record) == 0) return -1;
    lua_getinfo(L, "l", &record);
    return record.currentline;
}

// False, with nothing written, when the level cannot be described; PrintBacktrace counts up from
// level 0 and relies on this to end its loop.
bool PrintStackFrame(lua_State* L, int level) {
    FrameDescription frame;
    if (!DescribeFrame(L, level, frame)) return false;
    ConsolePrintf(ConsoleStream::kOutput, "#%d  %s %s", level, frame.name, frame.source);
    if (frame.showsLine) ConsolePrintf(ConsoleStream::kOutput, ":%d", frame.currentLine);
    ConsoleWrite(ConsoleStream::kOutput, "\n");
    return true;
}

void CLuaDebugger::PrintBacktrace() {
    for (int level = 0; PrintStackFrame(GetLuaState(), level); ++level) {
    }
}

void CLuaDebugger::SelectFrame(const char* argument, int& selectedLevel, int& listLine,
                               bool& listRanOut) {
    if (argument == nullptr) {
        listLine = GetCurrentLine(GetLuaState(), selectedLevel);
    } else {
        lua_Debug record;
        // An argument such as "x" or "-1" becomes level -1, which the test below rejects before
        // the selection or the listing position changes.
        const int level = StartsWithDigit(argument) ? std::atoi(argument) : -1;
        if (level < 0 || lua_getstack(GetLuaState(), level, &record) == 0) {
            ConsoleWrite(ConsoleStream::kError, Messages::kInvalidFrame);
            return;
        }
        selectedLevel = level;
        listLine = GetCurrentLine(GetLuaState(), level);
        listRanOut = false;
    }
    PrintStackFrame(GetLuaState(), selectedLevel);
    // In a native frame listLine is -1, so this writes that the source is not available instead of
    // opening a file.
    ShowSourceLine(GetLuaState(), selectedLevel, listLine, true);
}

}  // namespace Qel
