// The console's command set: one table row per command and the handlers of
// the commands that are not listing or inspection (those are in
// source_listing.cpp, stack_frames.cpp and print_expression.cpp). Usage
// diagnostics go to the error stream, everything else to the output stream.
#include "debugger/console_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/console_io.h"
#include "debugger/messages.h"
#include "debugger/protected_work.h"
#include "lua/lua_ex.h"
#include "texts/texts.h"

namespace Qel {

namespace {

using Handler = CommandOutcome (*)(CLuaDebugger& debugger, StopState& stop, const char* argument);

struct ConsoleCommand {
    const char* words[4];      // the command word, then its aliases; null-terminated
    const char* helpArgument;  // what help shows after the words, or null
    const char* description;   // help's description
    bool shownInHelp;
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

CommandOutcome Help(CLuaDebugger&, StopState&, const char*);

CommandOutcome Quit(CLuaDebugger&, StopState&, const char*) {
    std::exit(0);  // the runtime's normal exit: streams are flushed
}

CommandOutcome Continue(CLuaDebugger& debugger, StopState&, const char*) {
    debugger.Continue();
    return CommandOutcome::kResume;
}

CommandOutcome Next(CLuaDebugger& debugger, StopState&, const char*) {
    debugger.StepOver();
    return CommandOutcome::kResume;
}

CommandOutcome NextAndList(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    debugger.StepOver();
    debugger.ListSource(argument, stop.selectedLevel, stop.listLine, stop.listRanOut);
    return CommandOutcome::kResume;
}

CommandOutcome In(CLuaDebugger& debugger, StopState&, const char*) {
    debugger.StepIn();
    return CommandOutcome::kResume;
}

CommandOutcome Out(CLuaDebugger& debugger, StopState&, const char*) {
    debugger.StepOut();
    return CommandOutcome::kResume;
}

CommandOutcome List(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    debugger.ListSource(argument, stop.selectedLevel, stop.listLine, stop.listRanOut);
    return CommandOutcome::kNextCommand;
}

CommandOutcome Backtrace(CLuaDebugger& debugger, StopState&, const char*) {
    debugger.PrintBacktrace();
    return CommandOutcome::kNextCommand;
}

CommandOutcome Frame(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    debugger.SelectFrame(argument, stop.selectedLevel, stop.listLine, stop.listRanOut);
    return CommandOutcome::kNextCommand;
}

CommandOutcome Print(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    debugger.PrintExpression(argument, stop.selectedLevel);
    return CommandOutcome::kNextCommand;
}

// break [line | file:line]; without a file, the selected frame's chunk.
CommandOutcome Break(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    std::string file;
    int line = stop.listLine;
    if (argument == nullptr || StartsWithDigit(argument)) {
        if (argument != nullptr) line = std::atoi(argument);
        if (!LevelSource(debugger, stop.selectedLevel, file)) return CommandOutcome::kNextCommand;
    } else {
        const char* colon = std::strchr(argument, ':');
        if (colon == nullptr) {
            ConsoleWrite(ConsoleStream::kError, Messages::kNeedFileAndLine);
            return CommandOutcome::kNextCommand;
        }
        if (!StartsWithDigit(colon + 1)) {
            ConsoleWrite(ConsoleStream::kError, Messages::kNeedLineAfterFile);
            return CommandOutcome::kNextCommand;
        }
        file.assign(argument, colon);  // as typed: "@" included for file chunks
        line = std::atoi(colon + 1);
    }
    debugger.BreakPoints().Add(file.c_str(), static_cast<unsigned int>(line));
    return CommandOutcome::kNextCommand;
}

CommandOutcome ListBreakPoints(CLuaDebugger& debugger, StopState&, const char*) {
    int number = 0;
    for (const CBreakPoint& breakPoint : debugger.BreakPoints())
        ConsolePrintf(ConsoleStream::kOutput, Messages::kBreakPointFormat, ++number,
                      breakPoint.fileName, static_cast<int>(breakPoint.line));
    return CommandOutcome::kNextCommand;
}

CommandOutcome Delete(CLuaDebugger& debugger, StopState&, const char* argument) {
    if (!StartsWithDigit(argument)) {
        ConsoleWrite(ConsoleStream::kError, Messages::kNeedBreakPointIndex);
        return CommandOutcome::kNextCommand;
    }
    debugger.BreakPoints().RemoveAt(std::atoi(argument));  // out of range: nothing, silently
    return CommandOutcome::kNextCommand;
}

// Where the chunk that load compiled waits for its call. The key stays in
// the registry (false when empty), so later stores allocate nothing.
char loadedChunkKey;

// Compiles the file at the path passed as light userdata, run protected:
// the loader allocates its messages. The chunk goes to the registry, the
// loader's message up as the error.
int CompileFile(lua_State* L) {
    const char* path = static_cast<const char*>(lua_touserdata(L, 1));
    if (luaex_loadfile(L, path) != 0) lua_error(L);
    lua_pushlightuserdata(L, &loadedChunkKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Pushes the compiled chunk and empties its place; allocates nothing.
void TakeCompiledChunk(lua_State* L) {
    lua_pushlightuserdata(L, &loadedChunkKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &loadedChunkKey);
    lua_pushboolean(L, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Compiles and runs the file. The chunk is called from here, not from
// protected work, so that a stop inside it shows the backtrace it always
// did; it runs without the script error handler, and a failure is printed.
void LoadAndRun(lua_State* L, const char* path) {
    const int top = lua_gettop(L);
    bool failed = lua_cpcall(L, CompileFile, const_cast<char*>(path)) != 0;
    if (!failed) {
        TakeCompiledChunk(L);
        failed = lua_pcall(L, 0, 0, 0) != 0;
    }
    if (failed) PrintLuaError(L);
    lua_settop(L, top);  /* the message */
}

// load [path]: compiles and runs a script file at once, typically to
// redefine the functions of a changed file. Without a path, the selected
// frame's own file.
CommandOutcome Load(CLuaDebugger& debugger, StopState& stop, const char* argument) {
    std::string path;
    if (argument != nullptr) {
        path = argument;
    } else {
        std::string source;
        if (!LevelSource(debugger, stop.selectedLevel, source) || source[0] != '@') {
            ConsoleWrite(ConsoleStream::kError, Messages::kOnlyLuaFiles);
            return CommandOutcome::kNextCommand;
        }
        path = source.substr(1);
    }
    LoadAndRun(debugger.GetLuaState(), path.c_str());
    return CommandOutcome::kNextCommand;
}

// Lua's own debug console, which reads standard input until "cont". Loading
// a string and the protected call allocate only under protection.
CommandOutcome LuaDebugConsole(CLuaDebugger& debugger, StopState&, const char*) {
    lua_State* L = debugger.GetLuaState();
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, "debug.debug()") != 0 || lua_pcall(L, 0, 0, 0) != 0) PrintLuaError(L);
    lua_settop(L, top);
    return CommandOutcome::kNextCommand;
}

// The complete command set, matched exactly, in the order of the help text;
// quit and nl work but help leaves them out.
const ConsoleCommand kCommands[] = {
    {{"continue", "c", nullptr}, nullptr, Texts::kHelpContinue, true, Continue},
    {{"next", "n", nullptr}, nullptr, Texts::kHelpNext, true, Next},
    {{"in", "i", nullptr}, nullptr, Texts::kHelpIn, true, In},
    {{"out", "o", nullptr}, nullptr, Texts::kHelpOut, true, Out},
    {{"list", "l", nullptr}, nullptr, Texts::kHelpList, true, List},
    {{"backtrace", "bt", nullptr}, nullptr, Texts::kHelpBacktrace, true, Backtrace},
    {{"frame", "f", nullptr}, "n", Texts::kHelpFrame, true, Frame},
    {{"print", "p", nullptr}, "v", Texts::kHelpPrint, true, Print},
    {{"load", "lo", nullptr}, "file", Texts::kHelpLoad, true, Load},
    {{"break", nullptr}, "file:line", Texts::kHelpBreak, true, Break},
    {{"del", nullptr}, "n", Texts::kHelpDelete, true, Delete},
    {{"breakpoints", "bps", nullptr}, nullptr, Texts::kHelpBreakPoints, true, ListBreakPoints},
    {{"ldb", nullptr}, nullptr, Texts::kHelpLuaDebug, true, LuaDebugConsole},
    {{"help", nullptr}, nullptr, Texts::kHelpHelp, true, Help},
    {{"quit", "exit", "q", nullptr}, nullptr, nullptr, false, Quit},
    {{"nl", nullptr}, nullptr, nullptr, false, NextAndList},
};

// A help line: the words joined by '/', then the argument after a blank,
// padded to the description's column.
void WriteHelpLine(const ConsoleCommand& command) {
    char left[64] = "";
    for (const char* const* word = command.words; *word != nullptr; ++word) {
        if (word != command.words) std::strncat(left, "/", sizeof left - std::strlen(left) - 1);
        std::strncat(left, *word, sizeof left - std::strlen(left) - 1);
    }
    if (command.helpArgument != nullptr) {
        std::strncat(left, " ", sizeof left - std::strlen(left) - 1);
        std::strncat(left, command.helpArgument, sizeof left - std::strlen(left) - 1);
    }
    ConsolePrintf(ConsoleStream::kOutput, "%-*s%s\n", Messages::kHelpWordsWidth, left,
                  command.description);
}

CommandOutcome Help(CLuaDebugger&, StopState&, const char*) {
    for (const ConsoleCommand& command : kCommands)
        if (command.shownInHelp) WriteHelpLine(command);
    return CommandOutcome::kNextCommand;
}

}  // namespace

CommandOutcome RunCommand(CLuaDebugger& debugger, StopState& stop, const char* word,
                          const char* argument) {
    for (const ConsoleCommand& command : kCommands)
        for (const char* const* name = command.words; *name != nullptr; ++name)
            if (std::strcmp(*name, word) == 0) return command.handler(debugger, stop, argument);
    return CommandOutcome::kUnknown;
}

}  // namespace Qel
