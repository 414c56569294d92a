// Ctrl-C as lua takes it. An interrupt makes the Lua code that runs next on
// the host's state raise "interrupted!", an ordinary script error (printed
// with its traceback in batch mode, the console in debug mode); a second
// interrupt before that code runs ends the process by the default action.
// At the -i prompt an interrupt abandons the line being read instead.
#pragma once

struct lua_State;

namespace OrvaneRunner {

// From now on interrupts are taken as above, for Lua code on L (the main
// thread: as in lua, a coroutine meets the interrupt when it yields or ends).
void WatchInterrupts(lua_State* L);

// For the prompt's reads of standard input: while an object lives, an
// interrupt also ends a read that waits for input, where the system allows.
class InterruptibleRead {
public:
    InterruptibleRead();
    ~InterruptibleRead();
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;

    // After the reads: whether an interrupt came that no Lua code has met.
    // If so it is taken back (no Lua code will raise it). inputEnded: the
    // last read found no input, as a console's read does at Ctrl-C.
    bool Interrupted(bool inputEnded);
};

}  // namespace OrvaneRunner
