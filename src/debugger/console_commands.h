// The console's command set: one table of command words with their handlers.
// Internal to the debugger.
#pragma once

#include "debugger/debugger.h"

namespace Qel {

enum class CommandOutcome {
    kUnknown,       // the word names no command
    kNextCommand,   // done; the console reads the next line
    kResume,        // a step or continue is armed; the console returns
};

// Carries out the command named by word (exact, case-sensitive), reading its
// argument with debugger.ReadToken(false). quit ends the process.
CommandOutcome RunCommand(CLuaDebugger& debugger, StopState& stop, const char* word);

}  // namespace Qel
