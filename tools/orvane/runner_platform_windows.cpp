// The runner's operating-system calls on Windows: the wide command line,
// converted from UTF-16, and Ctrl-C through the C runtime's SIGINT.
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cstdlib>

#include "orvane/runner_platform.h"

namespace OrvaneRunner {

namespace {

std::string Utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size) - 1);  /* the terminator */
    return text;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index) arguments.push_back(Utf8(wide[index]));
    LocalFree(wide);
    return arguments;
}

void SetInheritedVariable(const char* name, const char* value) { _putenv_s(name, value); }

namespace {

void (*interruptHandler)() = nullptr;

void OnSignal(int) { interruptHandler(); }

}  // namespace

// The C runtime calls the handler on the console's control thread and puts
// the default back first. A console read ends at Ctrl-C by itself, so
// endReads needs nothing here; a pipe's read cannot be ended.
void CatchNextInterrupt(void (*onInterrupt)(), bool /*endReads*/) {
    interruptHandler = onInterrupt;
    std::signal(SIGINT, OnSignal);
}

void AwaitInterruptAfterRead(bool (*arrived)()) {
    if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) return;  // not a console
    for (int wait = 0; wait < 20 && !arrived(); ++wait) Sleep(5);
}

}  // namespace OrvaneRunner
