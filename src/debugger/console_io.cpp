// The console's ends over standard input, output and error, and the switch
// to other ends. Formatting uses a stack buffer and falls back to malloc for
// long texts (a string chunk's source is printed whole), never to exceptions.
#include "debugger/console_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Qel {

namespace {

bool ReadStandardInput(void*, char* buffer, int size) {
    return std::fgets(buffer, size, stdin) != nullptr;
}

// Standard output is flushed before anything goes to standard error, so that
// answers and prompts keep their order when output is a pipe.
void WriteStandardStreams(void*, ConsoleStream stream, const char* text, std::size_t length) {
    if (stream == ConsoleStream::kOutput) {
        std::fwrite(text, 1, length, stdout);
        return;
    }
    std::fflush(stdout);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
}

const ConsoleIo kStandardIo = {ReadStandardInput, WriteStandardStreams, nullptr};
ConsoleIo installed = kStandardIo;

}  // namespace

void SetConsoleIo(const ConsoleIo* io) { installed = io != nullptr ? *io : kStandardIo; }

bool ConsoleReadLine(char* buffer, int size) {
    return installed.readLine(installed.context, buffer, size);
}

void ConsoleWrite(ConsoleStream stream, const char* text, std::size_t length) {
    installed.write(installed.context, stream, text, length);
}

void ConsoleWrite(ConsoleStream stream, const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    ConsoleWrite(stream, text, length);
}

void ConsolePrintf(ConsoleStream stream, const char* format, ...) {
    char local[512];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(local, sizeof local, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof local) {
        ConsoleWrite(stream, local, static_cast<std::size_t>(length));
        return;
    }
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return;  // out of memory: the text is lost, nothing else
    va_start(arguments, format);
    std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, arguments);
    va_end(arguments);
    ConsoleWrite(stream, text, static_cast<std::size_t>(length));
    std::free(text);
}

}  // namespace Qel
