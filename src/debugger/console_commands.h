// The console's command set: one table row per command (its words, what help
// shows, its handler), the help text generated from it, and the dispatcher.
// Internal to the debugger; another front end may run commands through it.
#pragma once

#include "debugger/debugger.h"

namespace Qel {

enum class CommandOutcome {
    kUnknown,       // the word names no command
    kNextCommand,   // done; the console reads the next line
    kResume,        // a step or continue is armed; the console returns
};

// Carries out the command named by word (exact, case-sensitive) with its
// first argument token, or null when the line had none. quit ends the
// process.
CommandOutcome RunCommand(CLuaDebugger& debugger, StopState& stop, const char* word,
                          const char* argument);

}  // namespace Qel
