// What the runner needs of its operating system: its arguments in UTF-8, a
// variable in the environment of the programs it starts, and the interrupt
// (Ctrl-C). One implementation file per OS; nothing else in the runner knows
// which it is.
#pragma once

#include <string>
#include <vector>

namespace OrvaneRunner {

// The command line's arguments, the program first, in UTF-8. On Windows they
// come from the wide command line: main's argv holds them in the ANSI code
// page, which cannot hold every name. Elsewhere argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Sets name to value in this process's environment, which the programs it
// starts inherit.
void SetInheritedVariable(const char* name, const char* value);

// Calls onInterrupt at the next interrupt (SIGINT; on Windows the console's
// Ctrl-C), once: the default action (ending the process) is back for the
// one after, until this is called again. onInterrupt runs as a signal
// handler (on Windows on the console's own thread). With endReads, the
// interrupt also ends a read of standard input that waits, where the system
// lets a read be ended (a POSIX read returns EINTR; Windows ends a console
// read, not a pipe's).
void CatchNextInterrupt(void (*onInterrupt)(), bool endReads);

// After a read of standard input found no input: a Windows console's read
// ends at Ctrl-C before the C runtime has called the handler on its own
// thread, so there this waits a moment while arrived() says no. Elsewhere
// it returns at once.
void AwaitInterruptAfterRead(bool (*arrived)());

}  // namespace OrvaneRunner
