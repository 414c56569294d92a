// The console's command set: one table of command words and handlers, and
// the handlers of the commands that are not listing or inspection (those are
// in source_listing.cpp and stack_frames.cpp). Usage diagnostics go to
// standard error, everything else to standard output.
#include "debugger/console_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/messages.h"
#include "lua/lua_ex.h"
#include "report/error_text.h"
#include "texts/texts.h"

namespace Qel {

namespace {

using Handler = CommandOutcome (*)(CLuaDebugger& debugger, StopState& stop);

struct ConsoleCommand {
    const char* words[4];  // the command word and its aliases, null-terminated
    Handler handler;
};

// The source name of a level of the debugged thread; false when there is no
// such level.
bool LevelSource(CLuaDebugger& debugger, int level, std::string& source) {
    lua_Debug record;
    if (lua_getstack(debugger.GetLuaState(), level, &record) == 0) return false;
    lua_getinfo(debugger.GetLuaState(), "S", &record);
    source = record.source;
    return true;
}

// Writes the error message of a failed load or run, from the top of L.
void PrintLuaError(lua_State* L) {
    char buffer[kErrorTextBufferSize];
    std::printf(Messages::kLuaErrorFormat, ErrorText(L, -1, buffer));
}

CommandOutcome Help(CLuaDebugger&, StopState&) {
    for (int entry = 0; entry < Texts::kHelpEntryCount; ++entry)
        std::printf("%-*s%s\n", Messages::kHelpWordsWidth, Texts::kHelpEntries[entry].commandWords,
                    Texts::kHelpEntries[entry].description);
    return CommandOutcome::kNextCommand;
}

CommandOutcome Quit(CLuaDebugger&, StopState&) {
    std::exit(0);  // the runtime's normal exit: streams are flushed
}

CommandOutcome Continue(CLuaDebugger& debugger, StopState&) {
    // Without breakpoints the thread runs on with no hook at all.
    if (debugger.HasBreakPoints()) lua_sethook(debugger.GetLuaState(), LuaHook, kFullHookMask, 0);
    return CommandOutcome::kResume;
}

CommandOutcome Next(CLuaDebugger& debugger, StopState&) {
    debugger.StepOver();
    return CommandOutcome::kResume;
}

CommandOutcome NextAndList(CLuaDebugger& debugger, StopState& stop) {
    debugger.StepOver();
    debugger.ListSource(debugger.ReadToken(false), stop.selectedLevel, stop.listLine,
                        stop.listRanOut);
    return CommandOutcome::kResume;
}

CommandOutcome In(CLuaDebugger& debugger, StopState&) {
    debugger.StepIn();
    return CommandOutcome::kResume;
}

CommandOutcome Out(CLuaDebugger& debugger, StopState&) {
    debugger.StepOut();
    return CommandOutcome::kResume;
}

CommandOutcome List(CLuaDebugger& debugger, StopState& stop) {
    debugger.ListSource(debugger.ReadToken(false), stop.selectedLevel, stop.listLine,
                        stop.listRanOut);
    return CommandOutcome::kNextCommand;
}

CommandOutcome Backtrace(CLuaDebugger& debugger, StopState&) {
    debugger.PrintBacktrace();
    return CommandOutcome::kNextCommand;
}

CommandOutcome Frame(CLuaDebugger& debugger, StopState& stop) {
    debugger.SelectFrame(debugger.ReadToken(false), stop.selectedLevel, stop.listLine,
                         stop.listRanOut);
    return CommandOutcome::kNextCommand;
}

CommandOutcome Print(CLuaDebugger& debugger, StopState& stop) {
    debugger.PrintExpression(debugger.ReadToken(false), stop.selectedLevel);
    return CommandOutcome::kNextCommand;
}

// break [line | file:line]; without a file, the selected frame's chunk.
CommandOutcome Break(CLuaDebugger& debugger, StopState& stop) {
    const char* argument = debugger.ReadToken(false);
    std::string file;
    int line = stop.listLine;
    if (argument == nullptr || StartsWithDigit(argument)) {
        if (argument != nullptr) line = std::atoi(argument);
        if (!LevelSource(debugger, stop.selectedLevel, file)) return CommandOutcome::kNextCommand;
    } else {
        const char* colon = std::strchr(argument, ':');
        if (colon == nullptr) {
            std::fputs(Messages::kNeedFileAndLine, stderr);
            return CommandOutcome::kNextCommand;
        }
        if (!StartsWithDigit(colon + 1)) {
            std::fputs(Messages::kNeedLineAfterFile, stderr);
            return CommandOutcome::kNextCommand;
        }
        file.assign(argument, colon);  // as typed: "@" included for file chunks
        line = std::atoi(colon + 1);
    }
    debugger.BreakPoints().Add(file.c_str(), static_cast<unsigned int>(line));
    return CommandOutcome::kNextCommand;
}

CommandOutcome ListBreakPoints(CLuaDebugger& debugger, StopState&) {
    int number = 0;
    for (const CBreakPoint& breakPoint : debugger.BreakPoints())
        std::printf(Messages::kBreakPointFormat, ++number, breakPoint.fileName,
                    static_cast<int>(breakPoint.line));
    return CommandOutcome::kNextCommand;
}

CommandOutcome Delete(CLuaDebugger& debugger, StopState&) {
    const char* argument = debugger.ReadToken(false);
    if (!StartsWithDigit(argument)) {
        std::fputs(Messages::kNeedBreakPointIndex, stderr);
        return CommandOutcome::kNextCommand;
    }
    debugger.BreakPoints().RemoveAt(std::atoi(argument));  // out of range: nothing, silently
    return CommandOutcome::kNextCommand;
}

// load [path]: compiles and runs a script file at once, typically to
// redefine the functions of a changed file. Without a path, the selected
// frame's own file.
CommandOutcome Load(CLuaDebugger& debugger, StopState& stop) {
    const char* argument = debugger.ReadToken(false);
    std::string path;
    if (argument != nullptr) {
        path = argument;
    } else {
        std::string source;
        if (!LevelSource(debugger, stop.selectedLevel, source) || source[0] != '@') {
            std::fputs(Messages::kOnlyLuaFiles, stderr);
            return CommandOutcome::kNextCommand;
        }
        path = source.substr(1);
    }
    lua_State* L = debugger.GetLuaState();
    const int top = lua_gettop(L);
    // The chunk runs without the script error handler: a failure is printed.
    if (luaex_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) PrintLuaError(L);
    lua_settop(L, top);  /* results or the message */
    return CommandOutcome::kNextCommand;
}

// Lua's own debug console, which reads standard input until "cont".
CommandOutcome LuaDebugConsole(CLuaDebugger& debugger, StopState&) {
    lua_State* L = debugger.GetLuaState();
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, "debug.debug()") != 0 || lua_pcall(L, 0, 0, 0) != 0) PrintLuaError(L);
    lua_settop(L, top);
    return CommandOutcome::kNextCommand;
}

// The complete command set, matched exactly. The help text
// (Texts::kHelpEntries) leaves out quit, exit, q and nl.
const ConsoleCommand kCommands[] = {
    {{"help", nullptr}, Help},
    {{"quit", "exit", "q", nullptr}, Quit},
    {{"continue", "c", nullptr}, Continue},
    {{"next", "n", nullptr}, Next},
    {{"nl", nullptr}, NextAndList},
    {{"in", "i", nullptr}, In},
    {{"out", "o", nullptr}, Out},
    {{"list", "l", nullptr}, List},
    {{"backtrace", "bt", nullptr}, Backtrace},
    {{"frame", "f", nullptr}, Frame},
    {{"print", "p", nullptr}, Print},
    {{"break", nullptr}, Break},
    {{"breakpoints", "bps", nullptr}, ListBreakPoints},
    {{"del", nullptr}, Delete},
    {{"load", "lo", nullptr}, Load},
    {{"ldb", nullptr}, LuaDebugConsole},
};

}  // namespace

CommandOutcome RunCommand(CLuaDebugger& debugger, StopState& stop, const char* word) {
    for (const ConsoleCommand& command : kCommands)
        for (const char* const* name = command.words; *name != nullptr; ++name)
            if (std::strcmp(*name, word) == 0) return command.handler(debugger, stop);
    return CommandOutcome::kUnknown;
}

}  // namespace Qel
