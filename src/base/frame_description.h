// What the console's backtrace line and the stack report say about one call
// level: its name, its source and, for file chunks, its current line. One
// place for the lookups and the "(trunk)" rule that both lines share.
#pragma once

struct lua_State;

namespace Qel {

struct FrameDescription {
    const char* name;    // the runtime's name for the level, or "(trunk)"
    const char* source;  // lua_Debug::source, whole
    int currentLine;
    bool showsLine;      // a file chunk ("@path"): the line is part of the text
};

// Describes level `level` of L (getinfo "n", "S", "l"); false when the level
// does not exist. A level the runtime knows no name for (a main chunk, a
// function called from C, a "(tail call)" level, whose name is empty) is
// "(trunk)". The pointers live as long as the level. Leaves the stack as it
// found it.
bool DescribeFrame(lua_State* L, int level, FrameDescription& description);

}  // namespace Qel
