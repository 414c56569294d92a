// Source lines and the 15-line listing window. Files are read whole, afresh
// for every line shown, through luaex_f*: nothing is cached, so a listing
// shows what the file holds now, in whichever file access mode is set.
#include "debugger/source_listing.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "orvane/common/alloc_policy.h"
#include "debugger/console_io.h"
#include "debugger/debugger.h"
#include "debugger/stack_frames.h"
#include "debugger/messages.h"
#include "lua/lua_ex.h"

namespace Qel {

namespace {

constexpr int kWindowLines = 15;
constexpr int kHalfWindow = kWindowLines / 2;
constexpr int kPrecompiledMark = 27;  // first byte of "\x1bLua"

// The whole file, NUL-terminated, in a block from StdAllocPolicy; null when
// it cannot be sized, buffered or read (nothing is reported for that).
char* ReadWholeFile(void* file) {
    if (luaex_fseek(file, 0, SEEK_END) != 0) return nullptr;
    const long size = luaex_ftell(file);
    if (size < 0 || static_cast<unsigned long>(size) >= StdAllocPolicy::getMaxAllocationSize() ||
        luaex_fseek(file, 0, SEEK_SET) != 0)
        return nullptr;
    char* text = static_cast<char*>(StdAllocPolicy::allocateBytes(
        static_cast<unsigned int>(size) + 1, nullptr, nullptr, 0, nullptr));
    if (text == nullptr) return nullptr;
    const std::size_t got =
        size > 0 ? luaex_fread(text, 1, static_cast<std::size_t>(size), file) : 0;
    text[got] = '\0';
    return text;
}

// Writes the numbered line, or the out-of-range message; false for the latter.
bool WriteLineFromText(char* text, const char* path, int line, bool isCurrent,
                       bool hasBreakPoint) {
    char* cursor = text;
    int newlines = 0;
    while (newlines < line - 1) {
        if (*cursor == '\0') {
            ConsolePrintf(ConsoleStream::kOutput, Messages::kLineOutOfRangeFormat, newlines + 2,
                          GetFileName(path).c_str(), newlines + 1);
            return false;
        }
        if (*cursor++ == '\n') ++newlines;
    }
    char* end = cursor;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    *end = '\0';
    ConsolePrintf(ConsoleStream::kOutput, "%d %s%s\t%s\n", line, hasBreakPoint ? "B" : " ",
                  isCurrent ? ">>" : "", cursor);
    return true;
}

}  // namespace

std::string GetFileName(const char* path) {
    std::string name = path;
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool PrintSourceLine(const char* path, int line, bool isCurrent, bool hasBreakPoint) {
    void* file = luaex_fopen(path, "rb");
    if (file == nullptr) {
        ConsoleWrite(ConsoleStream::kOutput, Messages::kSourceNotAvailable);
        return false;
    }
    const int first = luaex_getc(file);
    if (first == '#' || first == kPrecompiledMark) {
        ConsolePrintf(ConsoleStream::kOutput, Messages::kBinaryFileFormat, path, line);
        luaex_fclose(file);
        return true;
    }
    bool shown = false;
    if (char* text = ReadWholeFile(file)) {
        shown = WriteLineFromText(text, path, line, isCurrent, hasBreakPoint);
        StdAllocPolicy::deallocateBytes(text);
    }
    luaex_fclose(file);
    return shown;
}

bool CLuaDebugger::ShowSourceLine(lua_State* L, int level, int line, bool isCurrent) {
    lua_Debug record;
    const char* source = "";
    if (line >= 0 && lua_getstack(L, level, &record) != 0) {
        lua_getinfo(L, "S", &record);
        source = record.source;
    }
    // An empty source name (loadstring(code, "")) names no file either, and
    // has no first character to skip.
    if (source[0] == '\0') {
        ConsoleWrite(ConsoleStream::kOutput, Messages::kSourceNotAvailable);
        return false;
    }
    const bool hasBreakPoint = breakPoints.Contains(source, static_cast<unsigned int>(line));
    // For a file chunk "@path" this is the path; other source names name no
    // file and fail to open.
    return PrintSourceLine(source + 1, line, isCurrent, hasBreakPoint);
}

void CLuaDebugger::ListSource(const char* argument, int selectedLevel, int& listLine,
                              bool& listRanOut) {
    if (StartsWithDigit(argument)) {
        // Kept clear of the int limits, so that moving the window cannot
        // overflow; a line that far out is out of range in any file.
        listLine = std::clamp(std::atoi(argument), INT_MIN + 2 * kWindowLines,
                              INT_MAX - 2 * kWindowLines);
    } else if (argument != nullptr) {  // back to the window before
        if (listRanOut) {
            listRanOut = false;
            listLine -= kWindowLines;
        } else {
            listLine -= 2 * kWindowLines;
        }
        if (listLine <= kHalfWindow) listLine = kHalfWindow;
    }
    const int start = listLine - kHalfWindow;
    int position = 0;
    for (; position < kWindowLines; ++position) {
        const int line = start + position;
        if (line <= 0) continue;
        const bool isCurrent = line == GetCurrentLine(GetLuaState(), selectedLevel);
        if (!ShowSourceLine(GetLuaState(), selectedLevel, line, isCurrent)) {
            listRanOut = true;
            break;
        }
    }
    listLine += position;
}

}  // namespace Qel
