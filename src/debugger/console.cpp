// The console's reading and its loop: the tokenizer over lineBuffer and
// CommandLoop. Commands themselves are in console_commands.cpp. The prompt
// and diagnostics go to standard error, everything else to standard output.
#include <cstdio>
#include <new>

#include "debugger/console_commands.h"
#include "debugger/debugger.h"
#include "debugger/stack_frames.h"
#include "debugger/messages.h"

namespace Qel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

char* CLuaDebugger::ReadToken(bool newLine) {
    if (newLine) tokenCursor = nullptr;
    if (tokenCursor == nullptr) {
        if (!newLine) return nullptr;
        // Flushed first, so that output and prompts keep their order when
        // standard output is a pipe.
        std::fflush(stdout);
        std::fputs(Messages::kPrompt, stderr);
        std::fflush(stderr);
        if (std::fgets(lineBuffer, kLineBufferSize, stdin) == nullptr) return nullptr;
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

// The count of running consoles lets a replaced object live on until its
// outermost loop returns, which then frees it (see RetireNowOrAfterConsole).
bool CLuaDebugger::CommandLoop() {
    ++runningConsoles;
    bool resumed = false;
    try {
        resumed = RunCommands();
    } catch (const std::bad_alloc&) {
        // Out of memory while showing the stop: the script runs on.
    }
    if (--runningConsoles == 0 && retired) Destroy(this);
    return resumed;
}

bool CLuaDebugger::RunCommands() {
    StopState stop = {0, GetCurrentLine(luaState, 0), false};
    PrintStackFrame(luaState, 0);
    ShowSourceLine(luaState, 0, stop.listLine, true);
    for (;;) {
        const char* word = ReadToken(true);
        if (word == nullptr) return false;  // end of input: the script runs on
        if (*word == '\0') continue;
        CommandOutcome outcome = CommandOutcome::kNextCommand;
        try {
            outcome = RunCommand(*this, stop, word);
        } catch (const std::bad_alloc&) {
            // Out of memory in a command: no exception may leave the console,
            // which runs inside Lua's hook or message handler.
        }
        if (outcome == CommandOutcome::kResume) return true;
        if (outcome == CommandOutcome::kUnknown) std::fputs(Messages::kInvalidCommand, stderr);
    }
}

}  // namespace Qel
