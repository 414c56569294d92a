// Showing source lines of script files, read afresh through the runtime's
// file functions (so listings follow the file access mode).
#pragma once

#include <string>

namespace Qel {

// The path cut to what follows its last slash or backslash.
std::string GetFileName(const char* path);

// Writes line `line` of the file at path as "<n> <B or space>[>>]\t<text>";
// false when the file cannot be opened or the line is past its end (after
// writing why). A file starting with '#' or ESC is not shown, only named.
bool PrintSourceLine(const char* path, int line, bool isCurrent, bool hasBreakPoint);

}  // namespace Qel
