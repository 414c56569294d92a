// The runner's operating-system calls on Windows: the wide command line,
// converted from UTF-16.
#include <windows.h>
#include <shellapi.h>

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

}  // namespace OrvaneRunner
