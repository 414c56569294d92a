// The console's reading and its loop: the tokenizer over lineBuffer and
// CommandLoop. Commands themselves are in console_commands.cpp. Input and
// output go through the console's ends (console_io.h).
#include <new>

#include "debugger/console_commands.h"
#include "debugger/console_io.h"
#include "debugger/debugger.h"
#include "debugger/messages.h"
#include "debugger/stack_frames.h"

namespace Qel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

char* CLuaDebugger::ReadToken(bool newLine) {
    if (newLine) tokenCursor = nullptr;
    if (tokenCursor == nullptr) {
        if (!newLine) return nullptr;
        ConsoleWrite(ConsoleStream::kError, Messages::kPrompt);
        if (!ConsoleReadLine(lineBuffer, kLineBufferSize)) return nullptr;
        tokenCursor = lineBuffer;
    }
    char* cursor = tokenCursor;
    while (IsBlank(*cursor)) ++cursor;
    char* const token = cursor;
    while (*cursor != '\0' && *cursor != '\n' && !IsBlank(*cursor)) ++cursor;
    while (IsBlank(*cursor)) *cursor++ = '\0';
    if (*cursor == '\0' || *cursor == '\n') {
        *cursor = '\0';
        tokenCursor = nullptr;
    } else {
        tokenCursor = cursor;
    }
    return token;
}

bool CLuaDebugger::CommandLoop() {
    try {
        return RunCommands();
    } catch (const std::bad_alloc&) {
        return false;  // out of memory while showing the stop: the script runs on
    }
}

bool CLuaDebugger::RunCommands() {
    StopState stop = {0, GetCurrentLine(GetLuaState(), 0), false};
    PrintStackFrame(GetLuaState(), 0);
    ShowSourceLine(GetLuaState(), 0, stop.listLine, true);
    for (;;) {
        const char* word = ReadToken(true);
        if (word == nullptr) return false;  // end of input: the script runs on
        if (*word == '\0') continue;
        // Only the first argument is used; the rest of the line is dropped
        // when the next command line is read.
        const char* argument = ReadToken(false);
        CommandOutcome outcome = CommandOutcome::kNextCommand;
        try {
            outcome = RunCommand(*this, stop, word, argument);
        } catch (const std::bad_alloc&) {
            // Out of memory in a command: no exception may leave the console,
            // which runs inside Lua's hook or message handler.
        }
        if (outcome == CommandOutcome::kResume) return true;
        if (outcome == CommandOutcome::kUnknown)
            ConsoleWrite(ConsoleStream::kError, Messages::kInvalidCommand);
    }
}

}  // namespace Qel
