// What the fuzz targets share: one quiet host for the whole fuzzing process,
// a scratch directory, and checks that end the run on a broken property.
// A finding must stop libFuzzer, so a failed check aborts: it never returns.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace Qel {
class IOrvane;
enum class ConsoleStream;
}

namespace OrvaneFuzz {

// Fails the run with what was expected when condition is false.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::OrvaneFuzz::CheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// A directory of this process's own for scratch files (an archive under test,
// the log), removed when the process ends normally.
const std::string& ScratchDirectory();

// Writes bytes to ScratchDirectory()/name and returns the full path.
std::string WriteScratchFile(const std::string& name, const void* bytes, std::size_t size);

// The process's host, built on first use, in debug mode with a console that
// finds its input empty and writes nowhere: a script error or adb() returns
// at once instead of waiting for a person. Its log goes to the scratch
// directory.
Qel::IOrvane* Host();
lua_State* HostState();

// Puts the console's ends back to no input and no output.
void InstallSilentConsole();
// Reads text as a console write does, and drops it.
void DiscardConsoleText(Qel::ConsoleStream stream, const char* text, std::size_t length);

}  // namespace OrvaneFuzz
