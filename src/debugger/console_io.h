// The console's two ends: one function that reads a line and one that writes
// text to the output or the error stream. By default they are standard input,
// output and error; tests, fuzzers and other front ends put their own in.
#pragma once

#include <cstddef>

namespace Qel {

enum class ConsoleStream {
    kOutput,  // listings, values, backtraces and the other answers
    kError,   // the prompt and usage diagnostics
};

struct ConsoleIo {
    // Reads one line into buffer with fgets' contract: at most size - 1
    // bytes, the newline kept, NUL-terminated. False at end of input.
    bool (*readLine)(void* context, char* buffer, int size);
    // Writes length bytes of text to the stream.
    void (*write)(void* context, ConsoleStream stream, const char* text, std::size_t length);
    void* context;
};

// Installs io for the whole process (both functions must be set); null puts
// standard input, output and error back. The console runs on the scripts'
// thread only, so nothing guards the change.
void SetConsoleIo(const ConsoleIo* io);

// Through the installed ends. Neither throws nor calls into Lua, so they may
// run inside protected Lua code.
bool ConsoleReadLine(char* buffer, int size);
void ConsoleWrite(ConsoleStream stream, const char* text);
void ConsoleWrite(ConsoleStream stream, const char* text, std::size_t length);
void ConsolePrintf(ConsoleStream stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace Qel
